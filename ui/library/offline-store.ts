// The preset library kept in the page's local storage while the daemon cannot be reached.
// It is never merged into the daemon's library: presets made offline stay here and show
// again the next time the daemon is away.

import type { SuperSourceRecord } from "../editor/geometry";
import {
  toPresetSummary,
  type GridValues,
  type PresetRecord,
  type PresetSource,
  type PresetSummary,
} from "./records";

export const OFFLINE_STORE_KEY = "isoquad.offline-presets";

export const OFFLINE_SOURCE: Readonly<PresetSource> = Object.freeze({
  mode: "mock",
  productIdentifier: "Offline editor",
  apiVersion: null,
});

/** The parts of a preset that the editor hands over on create and update. */
export interface PresetInput {
  name: string;
  superSource: SuperSourceRecord;
  motion?: object | undefined;
  grid?: GridValues | undefined;
}

/** The page facilities the store needs, injectable so the store runs under Node. */
export interface OfflineStoreEnvironment {
  storage: Pick<Storage, "getItem" | "setItem">;
  now: () => Date;
  randomUUID: () => string;
}

export class OfflineStore {
  constructor(private readonly environment: OfflineStoreEnvironment) {}

  /** The stored records; a missing, unreadable or non-array value is an empty store. */
  read(): PresetRecord[] {
    let text: string | null;
    try {
      text = this.environment.storage.getItem(OFFLINE_STORE_KEY);
    } catch {
      return [];
    }
    if (text === null) return [];
    try {
      const value: unknown = JSON.parse(text);
      return Array.isArray(value) ? (value as PresetRecord[]) : [];
    } catch {
      return [];
    }
  }

  /** Replaces the whole stored array; a storage failure (quota, disabled storage) is thrown. */
  write(records: PresetRecord[]): void {
    this.environment.storage.setItem(OFFLINE_STORE_KEY, JSON.stringify(records));
  }

  list(): PresetSummary[] {
    return this.read().map(toPresetSummary);
  }

  get(id: string): PresetRecord {
    const record = this.read().find((candidate) => candidate.id === id);
    if (record === undefined) throw new Error("Preset not found");
    return structuredClone(record);
  }

  create(input: PresetInput): PresetSummary {
    const now = this.environment.now().toISOString();
    const record: PresetRecord = {
      schemaVersion: 1,
      id: this.environment.randomUUID(),
      name: input.name.trim(),
      createdAt: now,
      updatedAt: now,
      source: { ...OFFLINE_SOURCE },
      ...givenGridValues(input.grid),
      superSource: structuredClone(input.superSource),
    };
    if (isGiven(input.motion)) record.motion = structuredClone(input.motion);
    this.write([record, ...this.read()]);
    return toPresetSummary(record);
  }

  update(id: string, input: PresetInput): PresetSummary {
    const records = this.read();
    const index = records.findIndex((candidate) => candidate.id === id);
    const stored = records[index];
    if (stored === undefined) throw new Error("Preset not found");
    const record: PresetRecord = {
      ...stored,
      name: input.name.trim(),
      updatedAt: this.environment.now().toISOString(),
      ...givenGridValues(input.grid),
      superSource: structuredClone(input.superSource),
    };
    if (isGiven(input.motion)) record.motion = structuredClone(input.motion);
    records[index] = record;
    this.write(records);
    return toPresetSummary(record);
  }

  remove(id: string): void {
    this.write(this.read().filter((record) => record.id !== id));
  }

  replace(records: PresetRecord[]): PresetSummary[] {
    const copy = structuredClone(records);
    this.write(copy);
    return copy.map(toPresetSummary);
  }
}

/**
 * Whether an optional value was given. Values read from imported files may be null; a null
 * counts as left out, so it never reaches a record or a request body.
 */
export function isGiven<T>(value: T | null | undefined): value is T {
  return value !== undefined && value !== null;
}

/** Only the grid values that were given, in record order. */
export function givenGridValues(grid: GridValues | undefined): GridValues {
  const values: GridValues = {};
  if (grid === undefined) return values;
  if (isGiven(grid.widescreenGridSubdivisions)) {
    values.widescreenGridSubdivisions = grid.widescreenGridSubdivisions;
  }
  if (isGiven(grid.squareGridSubdivisions)) values.squareGridSubdivisions = grid.squareGridSubdivisions;
  if (isGiven(grid.squareGrid)) values.squareGrid = grid.squareGrid;
  return values;
}
