// The records exchanged with the daemon, stored offline and written into show files.
// Only `superSource.boxes` is ever looked into here; the motion record is carried as it comes.

import type { BoxRecord, SuperSourceRecord } from "../editor/geometry";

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

/** What the library list shows of a preset. */
export interface PresetSummary {
  id: string;
  name: string;
  createdAt: string;
  source: PresetSource;
  boxes: BoxRecord[];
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

export interface CompanionStatus {
  verifiedPresetIds: string[];
}

export interface RecallAction {
  action: string;
}

export interface RecallResult {
  plan: { actions: RecallAction[] };
}

/** Builds a summary from a full record; the boxes are copied so the list never aliases a record. */
export function toPresetSummary(record: PresetRecord): PresetSummary {
  return {
    id: record.id,
    name: record.name,
    createdAt: record.createdAt,
    source: record.source,
    boxes: structuredClone(record.superSource.boxes),
  };
}
