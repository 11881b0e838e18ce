// The preset library kept in the page's local storage while the daemon cannot be reached.
// It is never merged into the daemon's library: presets made offline stay here and show
// again the next time the daemon is away.

import type { SuperSourceRecord } from "../editor/geometry";
import {
  presetLookProblem,
  toPresetSummary,
  type GridValues,
  type PresetRecord,
  type PresetSource,
  type PresetSummary,
} from "./records";

export const OFFLINE_STORE_KEY = "isoquad.offline-presets";

/** Why an offline replace of the library is refused: the same words as the show's own checks. */
export const INVALID_PRESET_MESSAGE = "The show contains an invalid preset";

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
  /** Hears, once per record, of a stored record that cannot be listed. */
  reportUnreadable?: (message: string) => void;
}

/**
 * Whether a stored record can be listed and loaded: the fields a summary and the editor read
 * must be there with their types. Value ranges are the editor's to clamp, as for any record.
 */
export function isReadablePresetRecord(value: unknown): value is PresetRecord {
  if (!isObject(value)) return false;
  const { id, name, createdAt, source, superSource } = value;
  if (typeof id !== "string" || id === "" || typeof name !== "string" || typeof createdAt !== "string") {
    return false;
  }
  if (!isObject(source) || !isObject(superSource)) return false;
  const boxes = superSource.boxes;
  return Array.isArray(boxes) && boxes.every(isObject);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Offline, the store refuses what the daemon would refuse in a preset's look, so that nothing goes
 * into the library that the daemon would not take back when it returns.
 */
function refuseLook(input: PresetInput): void {
  const problem = presetLookProblem(input.superSource, input.motion);
  if (problem !== undefined) throw new Error(problem);
}

export class OfflineStore {
  /** The unreadable records already reported, by their stored text. */
  private readonly reported = new Set<string>();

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

  /**
   * Summaries of the readable records in store order. An unreadable record (written by an older
   * page, or edited by hand) is left out and reported once, and stays stored as it is.
   */
  list(): PresetSummary[] {
    const summaries: PresetSummary[] = [];
    this.read().forEach((record: unknown, index) => {
      if (isReadablePresetRecord(record)) {
        summaries.push(toPresetSummary(record));
        return;
      }
      const text = JSON.stringify(record) ?? String(record);
      if (this.reported.has(text)) return;
      this.reported.add(text);
      const name =
        isObject(record) && typeof record.name === "string" ? `"${record.name}"` : `entry ${index + 1}`;
      this.environment.reportUnreadable?.(
        `The offline library holds a preset that cannot be read (${name}); it is left out of the list`,
      );
    });
    return summaries;
  }

  get(id: string): PresetRecord {
    const record = this.read().find((candidate) => candidate.id === id);
    if (record === undefined) throw new Error("Preset not found");
    return structuredClone(record);
  }

  create(input: PresetInput): PresetSummary {
    refuseLook(input);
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
    refuseLook(input);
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

  /** All or nothing: one record that could not be listed keeps the stored library as it was. */
  replace(records: PresetRecord[]): PresetSummary[] {
    if (!records.every((record: unknown) => isReadablePresetRecord(record))) {
      throw new Error(INVALID_PRESET_MESSAGE);
    }
    for (const [index, record] of records.entries()) {
      const problem = presetLookProblem(record.superSource, record.motion, `presets[${index}]`);
      if (problem !== undefined) throw new Error(problem);
    }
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
