/**
 * The page's side of the shell bridge. The shell injects nothing into the page: this module finds the
 * shell's "isoquad" message handler, sends {cmd, args} through it and installs the dispatcher through
 * which the shell delivers events.
 */

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => Promise<void>;

interface ShellMessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface ShellWindow {
  webkit?: { messageHandlers?: { isoquad?: ShellMessageHandler } };
}

/** The name under which the shell calls the page's event dispatcher with (event, payload). */
export const EVENT_DISPATCHER_NAME = "__isoquadShellEvents__";

function shellHandler(scope: ShellWindow = globalThis as ShellWindow): ShellMessageHandler | undefined {
  return scope.webkit?.messageHandlers?.isoquad;
}

/** True when the page runs inside the Isoquad shell (and not in a plain browser). */
export function isInsideShell(scope: ShellWindow = globalThis as ShellWindow): boolean {
  return shellHandler(scope) !== undefined;
}

/** The text of a rejected bridge call: the shell's error string, whatever shape the web view gave it. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * Calls a shell command. Resolves with its answer; rejects with the shell's error string, or with
 * "not inside the Isoquad shell" when there is no shell.
 */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = shellHandler();
  if (!handler) throw "not inside the Isoquad shell";
  try {
    return (await handler.postMessage({ cmd: command, args })) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

type Listeners = Map<string, Set<EventHandler>>;

/** Delivers one event to every handler of its name, each in a task of its own, never synchronously. */
export function dispatchEvent(listeners: Listeners, event: string, payload: unknown): void {
  for (const handler of [...(listeners.get(event) ?? [])]) {
    setTimeout(() => handler(payload), 0);
  }
}

const listeners: Listeners = new Map();

function installDispatcher(scope: object): void {
  if (Object.prototype.hasOwnProperty.call(scope, EVENT_DISPATCHER_NAME)) return;
  Object.defineProperty(scope, EVENT_DISPATCHER_NAME, {
    value: (event: string, payload: unknown) => dispatchEvent(listeners, event, payload),
    enumerable: false,
    writable: false,
    // Configurable so that a test can wrap it to watch events; the page itself never replaces it.
    configurable: true,
  });
}

/**
 * Listens to a shell event. The registration passes through the shell ("event.listen"), which sends
 * events only to names that are listened to. Resolves with a function that stops listening.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  installDispatcher(globalThis);
  const id = await invoke<number>("event.listen", { event });
  // A wrapper of its own, so that listening twice with one handler gives two independent listeners.
  const entry: EventHandler = (payload) => handler(payload as T);
  let handlers = listeners.get(event);
  if (!handlers) {
    handlers = new Set();
    listeners.set(event, handlers);
  }
  handlers.add(entry);
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    listeners.get(event)?.delete(entry);
    await invoke("event.unlisten", { id });
  };
}
