// The records exchanged with the daemon, stored offline and written into show files.
// Only the SuperSource record is ever looked into here (its boxes and its look, which are checked
// by the editor's model); the motion record is carried as it comes.

import type { BoxRecord, SuperSourceRecord } from "../editor/geometry";
import { artChangeProblem, lookProblem, type Art, type SuperSourceBorder } from "../editor/look";

/** Where a preset was made; the daemon fills it for its own records. */
export interface PresetSource {
  mode: string;
  productIdentifier: string;
  apiVersion: unknown;
}

/** The editor's grid settings as they travel with a preset; each may be left out. */
export interface GridValues {
  widescreenGridSubdivisions?: number;
  squareGridSubdivisions?: number;
  squareGrid?: boolean;
}

/** The full preset record, fields in the order an offline record is written. */
export interface PresetRecord extends GridValues {
  schemaVersion: number;
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  source: PresetSource;
  /** Single grid count of older records: read and kept, never set. */
  gridSubdivisions?: number;
  superSource: SuperSourceRecord;
  motion?: object;
}

/** What the library list shows of a preset: its boxes (with their borders) and the look it sets. */
export interface PresetSummary {
  id: string;
  name: string;
  createdAt: string;
  source: PresetSource;
  boxes: BoxRecord[];
  art?: Art;
  border?: SuperSourceBorder;
}

export type ConnectionState = "connected" | "connecting" | "disconnected";

export interface StatusRecord {
  mode: string;
  /** The daemon's own version; daemons from before it was reported leave it out. */
  version?: string;
  connection: ConnectionState;
  productIdentifier?: string;
  /** The switcher named by the last connect ("10.0.0.5", "mock"). */
  host?: string;
  /** While not connected: why the last attempt or connection ended; the daemon keeps trying. */
  lastError?: string;
  updatedAt: string;
}

export interface SettingsRecord {
  frameRateHz: number;
  atemHost?: string;
  /** The SuperSource the editor designs, remembered for the next start; daemons before it leave it out. */
  superSourceId?: number;
  /** Whether the stage outlines the SuperSource as it is on air; left out while on (the default). */
  onAirOutline?: boolean;
}

export interface SwitcherInput {
  id: number;
  shortName: string;
  longName: string;
}

export interface StateRecord {
  inputs: SwitcherInput[];
  superSources: SuperSourceRecord[];
}

/** A preset whose layout is on air on a SuperSource. */
export interface LivePreset {
  id: string;
  name: string;
}

export interface CompanionStatus {
  verifiedPresetIds: string[];
  /** Per SuperSource of a connected switcher, the presets on air there; daemons before it leave it out. */
  superSources?: { id: number; livePresets: LivePreset[] }[];
}

export interface RecallAction {
  action: string;
}

export interface RecallResult {
  plan: { actions: RecallAction[] };
}

/** A live recall's course as the event stream tells it. */
export interface RecallEvent {
  state: "started" | "finished" | "failed" | "replaced";
  /** The daemon's count of its recalls: the same number from start to end. */
  recall: number;
  superSourceId: number;
  presetId: string | null;
  durationMs: number;
  /** How far the recall had come when the event was written; "started" only. */
  elapsedMs?: number;
  /** Why it failed; "failed" only. */
  error?: string;
}

/** One event of the daemon's event stream, decoded. */
export type LiveEvent =
  | { name: "status"; status: StatusRecord }
  | { name: "inputs"; inputs: SwitcherInput[] }
  | { name: "superSource"; superSource: SuperSourceRecord }
  | { name: "companion"; companion: CompanionStatus }
  | { name: "recall"; recall: RecallEvent }
  | { name: "presets"; revision: number };

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The event named `name` with JSON `data`, or undefined for an event the page does not know or
 * data that is not its record. A status takes `updatedAt` as the time it arrived (`now`), since
 * the stream tells a status only when it changes.
 */
export function decodeLiveEvent(name: string, data: string, now: () => Date): LiveEvent | undefined {
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return undefined;
  }
  switch (name) {
    case "status":
      if (!isObject(value) || typeof value.mode !== "string" || typeof value.connection !== "string")
        return undefined;
      return { name, status: { ...(value as unknown as StatusRecord), updatedAt: now().toISOString() } };
    case "inputs":
      return Array.isArray(value) ? { name, inputs: value as SwitcherInput[] } : undefined;
    case "superSource":
      return isObject(value) && typeof value.id === "number" && Array.isArray(value.boxes)
        ? { name, superSource: value as unknown as SuperSourceRecord }
        : undefined;
    case "companion":
      return isObject(value) && Array.isArray(value.verifiedPresetIds)
        ? { name, companion: value as unknown as CompanionStatus }
        : undefined;
    case "recall":
      return isObject(value) &&
        typeof value.state === "string" &&
        typeof value.recall === "number" &&
        typeof value.superSourceId === "number"
        ? { name, recall: value as unknown as RecallEvent }
        : undefined;
    case "presets":
      return isObject(value) && typeof value.revision === "number"
        ? { name, revision: value.revision }
        : undefined;
    default:
      return undefined;
  }
}

/**
 * Builds a summary from a full record, with the art and border when it sets them, as the daemon's
 * list does; the boxes and the look are copied so the list never aliases a record.
 */
export function toPresetSummary(record: PresetRecord): PresetSummary {
  const summary: PresetSummary = {
    id: record.id,
    name: record.name,
    createdAt: record.createdAt,
    source: record.source,
    boxes: structuredClone(record.superSource.boxes),
  };
  const { art, border } = record.superSource;
  if (art !== undefined && art !== null) summary.art = structuredClone(art);
  if (border !== undefined && border !== null) summary.border = structuredClone(border);
  return summary;
}

/**
 * What the daemon would refuse in a preset's look (its art and borders out of the switcher's range,
 * a malformed `artChangeAt`), named from `where` as the daemon names it; undefined when nothing.
 */
export function presetLookProblem(superSource: unknown, motion: unknown, where = ""): string | undefined {
  const prefix = where === "" ? "" : `${where}.`;
  return lookProblem(superSource, `${prefix}superSource`) ?? artChangeProblem(motion, `${prefix}motion`);
}
