// The page's copy of the daemon status, the connection settings being edited, and the
// switcher's input names. Status polling keeps the copy fresh: one poll waits at a time, and
// the next one is armed only after the previous poll's requests have finished, so a slow
// daemon is never asked twice at once by the poller.
import { signal } from "@preact/signals-core";
import { editor, superSourceIdOf, superSourceName, type SuperSourceId } from "../editor/document";
import { inputShortNames, sourceOptions, type SourceOption } from "../editor/sources";
import { DaemonUnreachableError, daemonClient } from "../daemon/client";
import { connectionError, errorMessage } from "../errors/errors";
import type { StatusRecord, SwitcherInput } from "../daemon/records";

export const POLL_INTERVAL_MS = 500;
export const HOST_MAX_LENGTH = 15;
export const DEFAULT_FRAME_RATE_HZ = 50;

/** The daemon status last received; absent until the first answer. */
export const status = signal<StatusRecord | undefined>(undefined);
/** Presets that Companion reports as matching the switcher; only kept while connected. */
export const verifiedIds = signal<readonly string[]>([]);
/** The IP address field's text, as typed. */
export const hostText = signal("");
/** The animation rate field: hertz from the daemon, or the text as typed or scrubbed since. */
export const frameRate = signal<number | string>(DEFAULT_FRAME_RATE_HZ);
/** A connect attempt is running (the request, then the state read or the status re-read). */
export const connecting = signal(false);
/** The connection settings changed since the show was last saved or opened. */
export const settingsChanged = signal(false);

/**
 * The ids of the SuperSources the switcher last read has; undefined until a state is read. Many
 * models have none, and then nothing can be captured from or applied to them; the larger ones two.
 */
export const superSourceIds = signal<readonly number[] | undefined>(undefined);

export function isConnected(record: StatusRecord | undefined): boolean {
  return record?.connection === "connected";
}

/** The switcher's name for the window: the simulated one's own, else its model, else `unknown`. */
function switcherName(record: StatusRecord | undefined, unknown: string): string {
  return (record?.mode === "mock" ? "Mock ATEM" : record?.productIdentifier) || unknown;
}

/** The connection bar's status text. */
export function statusText(record: StatusRecord | undefined, connectRunning: boolean): string {
  if (record?.connection === "connected") return `Connected: ${switcherName(record, "Unknown ATEM")}`;
  // A switcher that was lost or refused is tried again by the daemon, which then keeps the error.
  if (record?.connection === "connecting" && record.lastError && !connectRunning)
    return record.host ? `Reconnecting to ${record.host}…` : "Reconnecting…";
  if (record?.connection === "connecting" || connectRunning) return "Connecting";
  return "Disconnected";
}

/** The status text's title: why the switcher is not connected, when the daemon knows. */
export function statusTitle(record: StatusRecord | undefined): string | undefined {
  return record?.connection === "connected" ? undefined : record?.lastError || undefined;
}

/** "Black" first, then every other input by ascending id, named by its long, short or numbered name. */
export function sourceOptionsFrom(inputs: readonly SwitcherInput[]): SourceOption[] {
  const others = inputs.filter((input) => input.id !== 0).sort((a, b) => a.id - b.id);
  return [
    { id: 0, name: "Black" },
    ...others.map((input) => ({
      id: input.id,
      name: input.longName || input.shortName || `Input ${input.id}`,
    })),
  ];
}

export function shortNamesFrom(inputs: readonly SwitcherInput[]): Map<number, string> {
  return new Map(inputs.map((input) => [input.id, input.shortName]));
}

/** Reads the switcher's inputs into the stage's labels and the Source list; rejects on failure. */
export async function readSwitcherState(): Promise<void> {
  const state = await daemonClient().fetchState();
  const inputs = Array.isArray(state.inputs) ? state.inputs : [];
  inputShortNames.value = shortNamesFrom(inputs);
  sourceOptions.value = sourceOptionsFrom(inputs);
  const superSources = Array.isArray(state.superSources) ? state.superSources : [];
  superSourceIds.value = superSources.map((entry) => entry?.id).filter((id) => typeof id === "number");
  editor.syncCanvas();
}

/**
 * The one line that Capture and Apply give for a connected switcher without the chosen
 * SuperSource (`ids` being those it has, as last read), else "".
 */
export function noSuperSourceMessage(
  record: StatusRecord | undefined,
  ids: readonly number[] | undefined,
  chosen: number,
  action: "capture" | "apply",
): string {
  if (!isConnected(record) || ids === undefined || ids.includes(chosen)) return "";
  const name = switcherName(record, "This switcher");
  // A model with none has nothing to choose from, so its message names no number.
  const missing = ids.length === 0 ? "SuperSource" : superSourceName(chosen);
  return action === "capture"
    ? `${name} has no ${missing}, so there is no layout to capture`
    : `${name} has no ${missing}, so there is nothing to apply the layout to`;
}

/** What the daemon's settings hold of the SuperSource choice, as last read or saved. */
let rememberedSuperSource: SuperSourceId | undefined;

/**
 * Saves the editor's SuperSource choice in the daemon's settings when they hold another, so that
 * it is chosen again at the next start. Without a daemon the choice stays in memory only.
 */
export async function rememberSuperSource(): Promise<void> {
  const chosen = editor.superSourceId.value;
  if (chosen === rememberedSuperSource) return;
  try {
    const answer = await daemonClient().saveSettings({ superSourceId: chosen });
    rememberedSuperSource = superSourceIdOf(answer.superSourceId);
  } catch (error) {
    if (!(error instanceof DaemonUnreachableError)) connectionError.value = errorMessage(error);
  }
}

/**
 * Chooses the SuperSource that the daemon's settings hold, as read at start-up or saved from a show,
 * without marking the layout edited: the choice comes with what was loaded.
 */
export function takeSavedSuperSource(id: number | undefined): void {
  rememberedSuperSource = superSourceIdOf(id);
  editor.superSourceId.value = rememberedSuperSource;
}

/**
 * The operator chooses the SuperSource to design. The layout stays as it is, now meant for
 * another SuperSource: an edit for Update and the close prompt, though not a step of the history.
 */
export function chooseSuperSource(id: SuperSourceId): Promise<void> {
  if (id !== editor.superSourceId.value) {
    editor.superSourceId.value = id;
    editor.layoutEdited.value = true;
  }
  return rememberSuperSource();
}

// A poll that finds nothing new must not wake the views that read the status or the verified
// ids: each poll brings new objects (and a new time), and re-rendering the connection bar and the
// preset list twice a second is main-thread work taken from a drag on the stage.
function holdStatus(next: StatusRecord): void {
  const held = status.value;
  const keys = new Set([...Object.keys(held ?? {}), ...Object.keys(next)]);
  keys.delete("updatedAt");
  const same =
    held !== undefined &&
    [...keys].every((key) => held[key as keyof StatusRecord] === next[key as keyof StatusRecord]);
  if (!same) status.value = next;
}

function holdVerifiedIds(next: readonly string[]): void {
  const held = verifiedIds.value;
  if (held.length !== next.length || held.some((id, index) => id !== next[index])) verifiedIds.value = next;
}

let pollTimer: ReturnType<typeof setTimeout> | undefined;
let polling = false;

/** Arms the next poll, cancelling any that still waits; the branch follows the status held now. */
function schedulePoll(): void {
  if (!polling) return;
  clearTimeout(pollTimer);
  const connected = isConnected(status.value);
  if (!connected) holdVerifiedIds([]);
  pollTimer = setTimeout(() => {
    pollTimer = undefined;
    void poll(connected).finally(schedulePoll);
  }, POLL_INTERVAL_MS);
}

async function poll(connected: boolean): Promise<void> {
  const client = daemonClient();
  try {
    holdStatus(await client.fetchStatus());
  } catch {
    // A failed poll keeps the status it had; the next poll tries again.
  }
  if (!connected) {
    // The daemon found the switcher again by itself: its inputs may have changed meanwhile. A
    // connect running now reads them itself.
    if (isConnected(status.value) && !connecting.value) await readSwitcherState().catch(() => undefined);
    return;
  }
  try {
    holdVerifiedIds((await client.fetchCompanionStatus()).verifiedPresetIds ?? []);
  } catch {
    holdVerifiedIds([]);
  }
}

/** Starts polling, or restarts it with a fresh 500 ms wait. */
export function startPolling(): void {
  polling = true;
  schedulePoll();
}

/** Stops polling for good; requests still running finish without arming another poll. */
export function stopPolling(): void {
  polling = false;
  clearTimeout(pollTimer);
  pollTimer = undefined;
}

/** Connects the daemon to the switcher at the typed address (untrimmed). */
export async function connect(): Promise<void> {
  const client = daemonClient();
  connectionError.value = "";
  connecting.value = true;
  try {
    status.value = await client.connectSwitcher(hostText.value);
    settingsChanged.value = true;
    await readSwitcherState();
    startPolling();
  } catch (error) {
    connectionError.value = errorMessage(error);
    try {
      status.value = await client.fetchStatus();
    } catch {
      status.value = undefined;
    }
  } finally {
    connecting.value = false;
  }
}

/** Saves the committed animation rate; the field keeps what was typed when the save fails. */
export async function saveFrameRate(text: string): Promise<void> {
  connectionError.value = "";
  // Sent as typed: a number when the text is one, so the daemon judges the value itself.
  const value = text.trim() !== "" && Number.isFinite(Number(text)) ? Number(text) : text;
  frameRate.value = value;
  try {
    const answer = await daemonClient().saveSettings({ frameRateHz: value as number });
    frameRate.value = answer.frameRateHz;
    settingsChanged.value = true;
  } catch (error) {
    connectionError.value = errorMessage(error);
  }
}

/** The start-up settings load: rate and address fields and the SuperSource choice from the daemon's settings. */
export async function loadSettings(): Promise<void> {
  try {
    const settings = await daemonClient().fetchSettings();
    frameRate.value = settings.frameRateHz;
    hostText.value = settings.atemHost ?? "";
    takeSavedSuperSource(settings.superSourceId);
  } catch (error) {
    connectionError.value = errorMessage(error);
  }
}

/** Whether an answer to the status request is the daemon's status record. */
export function isStatusRecord(value: unknown): value is StatusRecord {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.mode === "string" && typeof record.connection === "string";
}

/**
 * The first status, then the Companion status whatever the connection, then polling. Something
 * that answers on the daemon's address without being the daemon (another program took the port
 * before the daemon could) is named in the error panel.
 */
export async function loadStatus(): Promise<void> {
  const client = daemonClient();
  try {
    const answer: unknown = await client.fetchStatus();
    if (!isStatusRecord(answer)) throw new Error("not a status");
    status.value = answer;
  } catch {
    connectionError.value = `Another program holds the daemon's address ${client.baseUrl}, so Isoquad cannot reach its daemon`;
    // Polling waits for a successful connect.
    return;
  }
  try {
    verifiedIds.value = (await client.fetchCompanionStatus()).verifiedPresetIds ?? [];
  } catch {
    // The verified ids stay empty until a poll while connected fetches them.
  }
  startPolling();
}
