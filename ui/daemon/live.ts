// What is on air, as the daemon's event stream tells it: each SuperSource's layout and the live
// recalls under way. It is known only while the stream is open; without it (an older daemon, or
// none) the page knows only what it reads itself.
import { batch, signal } from "@preact/signals-core";
import type { SuperSourceRecord } from "../editor/geometry";
import type { ConnectionState, LiveEvent, RecallEvent } from "./records";

/** A live recall under way, from its "started" event to its end. */
export interface RecallUnderWay {
  recall: number;
  superSourceId: number;
  presetId: string | null;
  durationMs: number;
  /** When it started on the page's clock (`performance.now()`), from how far it had come when told. */
  startedAt: number;
}

/** The event stream is open: its events keep the state below current. */
export const streamOpen = signal(false);
/** The switcher's connection as the stream last told it; undefined while the stream is not open. */
export const streamedConnection = signal<ConnectionState | undefined>(undefined);
/** Each SuperSource's layout as last told, by id; the last told stand while the switcher is away. */
export const onAirLayouts = signal<ReadonlyMap<number, SuperSourceRecord>>(new Map());
/** The live recalls under way, oldest first. */
export const recallsUnderWay = signal<readonly RecallUnderWay[]>([]);
/**
 * Each SuperSource as the switcher last reported it, by id, from a state read or the stream: what
 * kind of border it has, and the look an edit of one starts from. Kept while the switcher is away,
 * so that a layout designed meanwhile is designed for the switcher last seen.
 */
export const reportedSuperSources = signal<ReadonlyMap<number, SuperSourceRecord>>(new Map());

/** Takes the SuperSources of a state read as the switcher's last report of them. */
export function takeReportedSuperSources(superSources: readonly SuperSourceRecord[]): void {
  reportedSuperSources.value = new Map(superSources.map((superSource) => [superSource.id, superSource]));
}

/** The recalls under way once `event` arrived at `now`. "replaced" is an end like any other. */
export function recallsAfter(
  recalls: readonly RecallUnderWay[],
  event: RecallEvent,
  now: number,
): readonly RecallUnderWay[] {
  const others = recalls.filter((entry) => entry.recall !== event.recall);
  if (event.state !== "started") return others;
  return [
    // A newer recall of a SuperSource takes over from an older one, whose end may come after.
    ...others.filter((entry) => entry.superSourceId !== event.superSourceId),
    {
      recall: event.recall,
      superSourceId: event.superSourceId,
      presetId: event.presetId ?? null,
      durationMs: Math.max(0, event.durationMs),
      startedAt: now - Math.max(0, event.elapsedMs ?? 0),
    },
  ];
}

/** Takes one event of the open stream into the live state; `now` is the page's clock. */
export function takeLiveEvent(event: LiveEvent, now: number): void {
  switch (event.name) {
    case "status":
      streamedConnection.value = event.status.connection;
      break;
    case "superSource": {
      const next = new Map(onAirLayouts.value);
      next.set(event.superSource.id, event.superSource);
      const reported = new Map(reportedSuperSources.value);
      reported.set(event.superSource.id, event.superSource);
      batch(() => {
        onAirLayouts.value = next;
        reportedSuperSources.value = reported;
      });
      break;
    }
    case "recall":
      recallsUnderWay.value = recallsAfter(recallsUnderWay.value, event.recall, now);
      break;
    default:
      break;
  }
}

/** The stream opened: what it tells from now on is the whole state. */
export function liveStreamOpened(): void {
  streamOpen.value = true;
}

/** The stream closed: nothing is known of what is on air until it opens again. */
export function liveStreamClosed(): void {
  batch(() => {
    streamOpen.value = false;
    streamedConnection.value = undefined;
    onAirLayouts.value = new Map();
    recallsUnderWay.value = [];
  });
}

/** The layout on air on SuperSource `id`, while the stream is open and tells a connected switcher. */
export function onAirLayout(id: number): SuperSourceRecord | undefined {
  if (!streamOpen.value || streamedConnection.value !== "connected") return undefined;
  return onAirLayouts.value.get(id);
}
