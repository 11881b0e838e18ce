// The page's copy of the daemon status, the connection settings being edited, and the
// switcher's input names. The daemon's event stream keeps the copy fresh while it is open; while it
// is not (an older daemon, or none), status polling does: one poll waits at a time, and the next one
// is armed only after the previous poll's requests have finished, so a slow daemon is never asked
// twice at once by the poller.
import { computed, signal } from "@preact/signals-core";
import { editor, superSourceIdOf, superSourceName, type SuperSourceId } from "../editor/document";
import { inputShortNames, sourceOptions, type SourceOption } from "../editor/sources";
import { onAirOutlineOn } from "../editor/stage/onAirOutline";
import { DaemonUnreachableError, daemonClient } from "../daemon/client";
import type { EventStreamFollower } from "../daemon/event-stream";
import {
  liveStreamClosed,
  liveStreamOpened,
  streamOpen,
  takeLiveEvent,
  takeReportedSuperSources,
} from "../daemon/live";
import type { StreamEvent } from "../daemon/sse";
import { connectionError, errorMessage } from "../errors/errors";
import {
  decodeLiveEvent,
  type CompanionStatus,
  type StatusRecord,
  type SwitcherInput,
} from "../daemon/records";

export const POLL_INTERVAL_MS = 500;
export const HOST_MAX_LENGTH = 15;
export const DEFAULT_FRAME_RATE_HZ = 50;

/** The daemon status last received; absent until the first answer. */
export const status = signal<StatusRecord | undefined>(undefined);
/** The Companion status last received; only kept while connected. */
export const companionStatus = signal<CompanionStatus | undefined>(undefined);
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

/**
 * The presets on air on SuperSource `chosen` as Companion status tells them; a daemon that does
 * not tell them per SuperSource gives its verified presets, whatever SuperSource they are on.
 */
export function livePresetIdsOf(companion: CompanionStatus | undefined, chosen: number): readonly string[] {
  if (companion === undefined) return [];
  if (!Array.isArray(companion.superSources)) return companion.verifiedPresetIds ?? [];
  const entry = companion.superSources.find((superSource) => superSource?.id === chosen);
  return (entry?.livePresets ?? []).map((preset) => preset.id);
}

/** The presets whose layout is on air on the chosen SuperSource, while a switcher is connected. */
export const livePresetIds = computed(() =>
  isConnected(status.value) ? livePresetIdsOf(companionStatus.value, editor.superSourceId.value) : [],
);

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

/** The switcher's inputs into the stage's labels and the Source list. */
function takeInputs(inputs: readonly SwitcherInput[]): void {
  inputShortNames.value = shortNamesFrom(inputs);
  sourceOptions.value = sourceOptionsFrom(inputs);
}

/** Reads the switcher's inputs into the stage's labels and the Source list; rejects on failure. */
export async function readSwitcherState(): Promise<void> {
  const state = await daemonClient().fetchState();
  takeInputs(Array.isArray(state.inputs) ? state.inputs : []);
  const superSources = (Array.isArray(state.superSources) ? state.superSources : []).filter(
    (entry) => typeof entry?.id === "number",
  );
  superSourceIds.value = superSources.map((entry) => entry.id);
  takeReportedSuperSources(superSources);
  editor.syncCanvas();
}

/**
 * The one line that Capture, Take live layout and Apply give for a connected switcher without the chosen
 * SuperSource (`ids` being those it has, as last read), else "".
 */
export function noSuperSourceMessage(
  record: StatusRecord | undefined,
  ids: readonly number[] | undefined,
  chosen: number,
  action: "capture" | "take" | "apply",
): string {
  if (!isConnected(record) || ids === undefined || ids.includes(chosen)) return "";
  const name = switcherName(record, "This switcher");
  // A model with none has nothing to choose from, so its message names no number.
  const missing = ids.length === 0 ? "SuperSource" : superSourceName(chosen);
  if (action === "apply") return `${name} has no ${missing}, so there is nothing to apply the layout to`;
  return `${name} has no ${missing}, so there is no layout to ${action}`;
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

// A poll or an event that brings nothing new must not wake the views that read the status or the
// Companion status: each poll brings new objects (and a new time), and re-rendering the connection
// bar and the preset list twice a second is main-thread work taken from a drag on the stage.
function holdStatus(next: StatusRecord): void {
  const held = status.value;
  const keys = new Set([...Object.keys(held ?? {}), ...Object.keys(next)]);
  keys.delete("updatedAt");
  const same =
    held !== undefined &&
    [...keys].every((key) => held[key as keyof StatusRecord] === next[key as keyof StatusRecord]);
  if (!same) status.value = next;
}

function holdCompanion(next: CompanionStatus | undefined): void {
  if (JSON.stringify(next) !== JSON.stringify(companionStatus.value)) companionStatus.value = next;
}

let pollTimer: ReturnType<typeof setTimeout> | undefined;
let following = false;
let follower: EventStreamFollower | undefined;

/**
 * Arms the next poll, cancelling any that still waits; the branch follows the status held now.
 * Nothing is polled while the event stream is open.
 */
function schedulePoll(): void {
  if (!following || streamOpen.value) return;
  clearTimeout(pollTimer);
  const connected = isConnected(status.value);
  if (!connected) holdCompanion(undefined);
  pollTimer = setTimeout(() => {
    pollTimer = undefined;
    void poll(connected).finally(schedulePoll);
  }, POLL_INTERVAL_MS);
}

async function poll(connected: boolean): Promise<void> {
  const client = daemonClient();
  const wasConnected = isConnected(status.value);
  try {
    const answer = await client.fetchStatus();
    // The stream opened meanwhile and tells the status itself, perhaps a newer one.
    if (streamOpen.value) return;
    holdStatus(answer);
  } catch {
    // A failed poll keeps the status it had; the next poll tries again.
  }
  if (!connected) {
    await switcherFoundAgain(wasConnected);
    return;
  }
  // As with the status: a stream that opened while this was asked tells the Companion status itself.
  try {
    const companion = await client.fetchCompanionStatus();
    if (!streamOpen.value) holdCompanion(companion);
  } catch {
    if (!streamOpen.value) holdCompanion(undefined);
  }
}

/**
 * The daemon found the switcher again by itself: its inputs and SuperSources may have changed
 * meanwhile. A connect running now reads them itself.
 */
async function switcherFoundAgain(wasConnected: boolean): Promise<void> {
  if (!wasConnected && isConnected(status.value) && !connecting.value) {
    await readSwitcherState().catch(() => undefined);
  }
}

let streamEventMarked = false;

/** One event of the open stream: what the polls would have read, as it happens. */
function takeStreamEvent(streamed: StreamEvent): void {
  const event = decodeLiveEvent(streamed.name, streamed.data, () => new Date());
  if (event === undefined) return;
  if (!streamEventMarked) {
    // For the start-up benchmark's trace; only the first, as the marks are kept for the page's life.
    streamEventMarked = true;
    performance.mark(`isoquad: first stream event (${event.name})`);
  }
  takeLiveEvent(event, performance.now());
  switch (event.name) {
    case "status": {
      // The stream opens beside the first status request and may tell the first status itself; the
      // start-up reads the switcher's inputs then anyway.
      const first = status.value === undefined;
      const wasConnected = isConnected(status.value);
      holdStatus(event.status);
      if (!first) void switcherFoundAgain(wasConnected);
      break;
    }
    case "inputs":
      takeInputs(event.inputs);
      editor.syncCanvas();
      break;
    case "companion":
      holdCompanion(event.companion);
      break;
    default:
      break;
  }
}

function startStream(): void {
  if (follower) return;
  follower = daemonClient().followEvents({
    onOpen: () => {
      if (!streamEventMarked) performance.mark("isoquad: event stream opened");
      clearTimeout(pollTimer);
      pollTimer = undefined;
      liveStreamOpened();
    },
    onEvent: takeStreamEvent,
    // Polling stands in until the stream opens again.
    onDown: () => {
      liveStreamClosed();
      schedulePoll();
    },
  });
  follower.start();
}

/**
 * Follows the daemon: its event stream, and polling while the stream is not open; a call while
 * following restarts the polling's wait.
 */
export function followDaemon(): void {
  following = true;
  startStream();
  schedulePoll();
}

/** Stops following for good; requests still running finish without arming another poll. */
export function stopFollowingDaemon(): void {
  following = false;
  clearTimeout(pollTimer);
  pollTimer = undefined;
  follower?.stop();
  follower = undefined;
  liveStreamClosed();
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
    followDaemon();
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

/**
 * The "On air" switch: the stage shows or hides the layout on air at once, and the daemon's settings
 * remember it for the next start. It is not part of a show.
 */
export async function setOnAirOutline(on: boolean): Promise<void> {
  connectionError.value = "";
  onAirOutlineOn.value = on;
  try {
    await daemonClient().saveSettings({ onAirOutline: on });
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
    // Daemons keep the switch only while it is off.
    onAirOutlineOn.value = settings.onAirOutline !== false;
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
 * The first status, then following the daemon. The event stream is opened beside the status request,
 * not after its answer, and whichever tells a status first is shown: the stream opens its whole state
 * with one. Something that answers on the daemon's address without being the daemon (another program
 * took the port before the daemon could) is named in the error panel, and the daemon is not followed
 * until a connect succeeds. The Companion status is left to `loadCompanionStatus`, once the first
 * picture is on screen. Resolves true when the status was taken.
 */
export async function loadStatus(): Promise<boolean> {
  const client = daemonClient();
  startStream();
  try {
    const answer: unknown = await client.fetchStatus();
    if (!isStatusRecord(answer)) throw new Error("not a status");
    performance.mark("isoquad: status answer taken");
    // The stream, once open, tells the status itself, perhaps a newer one.
    if (status.value === undefined || !streamOpen.value) status.value = answer;
  } catch {
    connectionError.value = `Another program holds the daemon's address ${client.baseUrl}, so Isoquad cannot reach its daemon`;
    stopFollowingDaemon();
    return false;
  }
  followDaemon();
  return true;
}

/**
 * The Companion status, whatever the connection, unless the event stream has told it already: its
 * verified presets only mark rows of the preset list, which the first picture does not show. A failure
 * leaves it empty until a poll or an event while connected brings it.
 */
export async function loadCompanionStatus(): Promise<void> {
  if (streamOpen.value) return;
  try {
    const answer = await daemonClient().fetchCompanionStatus();
    if (!streamOpen.value) companionStatus.value = answer;
  } catch {
    // Stays empty; see above.
  }
}
