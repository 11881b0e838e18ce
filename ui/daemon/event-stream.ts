// The daemon's event stream (GET /api/v1/events) held open: it is read with a streaming fetch, not
// EventSource, because only the answer's status tells a daemon without the stream (404) from one that
// is not running, and the page falls back to polling either way but asks the first again far less
// often. A stream that ends or cannot be opened is opened again after a wait that doubles up to a cap.
import { EventStreamParser, type StreamEvent } from "./sse";

export const EVENTS_PATH = "/api/v1/events";
/** The first wait before opening the stream again, and the longest. */
export const REOPEN_FIRST_MS = 500;
export const REOPEN_MAX_MS = 10_000;

/** Why the stream is not open. */
export enum StreamDown {
  /** The daemon has no event stream (an older one answered 404). */
  Absent,
  /** The daemon refused it (503 with 64 streams open) or something else answered. */
  Refused,
  /** No answer at all: the daemon is not running. */
  Unreachable,
  /** An open stream ended: the daemon stopped, or dropped a client that fell behind. */
  Ended,
}

/**
 * The wait before the next attempt after `failures` attempts in a row that did not open the stream
 * (1 for the first). A daemon without the stream is asked again only at the cap: it may be replaced by
 * a newer one while the page lives (the shell does that after an upgrade).
 */
export function reopenDelay(failures: number, down: StreamDown): number {
  if (down === StreamDown.Absent) return REOPEN_MAX_MS;
  return Math.min(REOPEN_MAX_MS, REOPEN_FIRST_MS * 2 ** Math.max(0, failures - 1));
}

export interface EventStreamOptions {
  baseUrl: string;
  fetch?: typeof fetch;
  /** The stream answered and its events follow. */
  onOpen: () => void;
  onEvent: (event: StreamEvent) => void;
  /** The stream is not open (after it was, or after an attempt); another attempt follows after `delayMs`. */
  onDown: (down: StreamDown, delayMs: number) => void;
  setTimer?: (work: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
  now?: () => number;
}

/** Keeps the event stream open until `stop`; every opening starts with the daemon's whole state. */
export class EventStreamFollower {
  private readonly fetchFunction: typeof fetch;
  private readonly setTimer: (work: () => void, ms: number) => unknown;
  private readonly clearTimer: (timer: unknown) => void;
  private readonly now: () => number;
  private running = false;
  private abort: AbortController | undefined;
  private timer: unknown;
  private failures = 0;
  private opened = false;
  private openedAt = 0;

  constructor(private readonly options: EventStreamOptions) {
    const injected = options.fetch;
    this.fetchFunction = injected ?? ((input, init) => globalThis.fetch(input, init));
    this.setTimer = options.setTimer ?? ((work, ms) => setTimeout(work, ms));
    this.clearTimer = options.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
    this.now = options.now ?? (() => performance.now());
  }

  /** Whether a stream is open now. */
  get open(): boolean {
    return this.opened;
  }

  /** Opens the stream unless it is open or an attempt is under way or waiting. */
  start(): void {
    if (this.running) return;
    this.running = true;
    this.failures = 0;
    void this.attempt();
  }

  /** Closes the stream and makes no further attempt; `onDown` is not called for it. */
  stop(): void {
    this.running = false;
    this.opened = false;
    this.clearTimer(this.timer);
    this.timer = undefined;
    this.abort?.abort();
    this.abort = undefined;
  }

  private async attempt(): Promise<void> {
    const abort = new AbortController();
    this.abort = abort;
    const down = await this.read(abort);
    // A stop during the attempt ends it without a word.
    if (abort.signal.aborted || !this.running) return;
    this.abort = undefined;
    this.opened = false;
    // A stream that stayed open for a while starts the waits afresh; one that ends as soon as it
    // opens counts as a failed attempt, so that a daemon that keeps dropping it is not asked twice a second.
    const lasted = down === StreamDown.Ended && this.now() - this.openedAt >= REOPEN_MAX_MS;
    this.failures = lasted ? 1 : this.failures + 1;
    const delay = reopenDelay(this.failures, down);
    this.options.onDown(down, delay);
    if (!this.running) return;
    this.timer = this.setTimer(() => {
      this.timer = undefined;
      if (this.running) void this.attempt();
    }, delay);
  }

  /** One stream from request to end; answers why it is not open. */
  private async read(abort: AbortController): Promise<StreamDown> {
    let response: Response;
    try {
      response = await this.fetchFunction(this.options.baseUrl + EVENTS_PATH, {
        method: "GET",
        cache: "no-store",
        signal: abort.signal,
      });
    } catch {
      return StreamDown.Unreachable;
    }
    const type = response.headers.get("content-type") ?? "";
    if (!response.ok || !type.startsWith("text/event-stream") || !response.body) {
      // The body is of no use; free the connection.
      void response.body?.cancel().catch(() => undefined);
      return response.status === 404 ? StreamDown.Absent : StreamDown.Refused;
    }
    this.opened = true;
    this.openedAt = this.now();
    this.options.onOpen();
    const parser = new EventStreamParser();
    const decoder = new TextDecoder();
    const reader = response.body.getReader();
    for (;;) {
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch {
        // The connection dropped: the stream has ended all the same.
        break;
      }
      if (chunk.done || abort.signal.aborted) break;
      for (const event of parser.push(decoder.decode(chunk.value, { stream: true }))) {
        if (abort.signal.aborted) break;
        this.options.onEvent(event);
      }
    }
    reader.releaseLock();
    return StreamDown.Ended;
  }
}
