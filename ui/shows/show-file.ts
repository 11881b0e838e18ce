// The show file: the switcher's address, the animation rate, the SuperSource the editor designs and
// the whole preset library. The SuperSource came later: its `settings.superSourceId` is optional, as
// in the daemon's own settings, and a show without it opens as it always did.

import type { SuperSourceRecord } from "../editor/geometry";
import { SUPERSOURCE_IDS, superSourceIdOf } from "../editor/superSources";
import type { PresetRecord, SettingsRecord } from "../daemon/records";

export const SHOW_SCHEMA_VERSION = 1;

export interface ShowDocument {
  schemaVersion: number;
  settings: SettingsRecord;
  presets: PresetRecord[];
}

/** The text of a show file: two-space indentation, keys in file order, no final newline. */
export function serializeShow(settings: SettingsRecord, presets: PresetRecord[]): string {
  const document: ShowDocument = {
    schemaVersion: SHOW_SCHEMA_VERSION,
    settings: structuredClone(settings),
    presets: structuredClone(presets),
  };
  return JSON.stringify(document, null, 2);
}

/**
 * Reads a show file's text and checks it in a fixed order, failing with the first message
 * that applies. The preset records themselves are checked only for being objects: whatever
 * else they hold goes to the daemon, which validates them.
 */
export function parseShow(text: string): ShowDocument {
  const value: unknown = JSON.parse(text);
  if (typeof value !== "object" || value === null)
    throw new Error("The selected file is not an Isoquad show");
  const show = value as Record<string, unknown>;
  if (show.schemaVersion !== SHOW_SCHEMA_VERSION || !show.settings || !Array.isArray(show.presets)) {
    throw new Error("The selected file is not an Isoquad show");
  }
  const settings = show.settings as Record<string, unknown>;
  const rate = settings.frameRateHz;
  if (typeof rate !== "number" || !Number.isInteger(rate) || rate < 1 || rate > 60) {
    throw new Error("The show contains an invalid animation rate");
  }
  if (settings.atemHost !== undefined && typeof settings.atemHost !== "string") {
    throw new Error("The show contains an invalid ATEM IP address");
  }
  if (settings.superSourceId !== undefined && !SUPERSOURCE_IDS.some((id) => id === settings.superSourceId)) {
    throw new Error("The show contains an invalid SuperSource");
  }
  if (show.presets.some((entry) => entry === null || typeof entry !== "object")) {
    throw new Error("The show contains an invalid preset");
  }
  return value as ShowDocument;
}

/**
 * Which preset an opened show loads into the editor, by its place in the show's list: the first one
 * made for the show's SuperSource, so that the choice the show keeps and the layout shown agree; the
 * first of all when none is made for it or the show names no SuperSource. -1 for an empty list.
 */
export function presetToOpen(show: ShowDocument): number {
  if (show.presets.length === 0) return -1;
  const chosen = show.settings.superSourceId;
  if (chosen === undefined) return 0;
  const index = show.presets.findIndex((record) => superSourceIdOf(record.superSource?.id) === chosen);
  return index < 0 ? 0 : index;
}

/** The editor's state that has not been written into the current preset yet. */
export interface UnstoredEdits {
  /** The current preset's name; absent when it has none, and the record's own name is kept. */
  name?: string | undefined;
  widescreenGridSubdivisions: number;
  squareGridSubdivisions: number;
  squareGrid: boolean;
  superSource: SuperSourceRecord;
  motion: object;
}

/**
 * The presets for a show file with the editor's unstored changes written into the current
 * preset. Only the file receives them: the daemon's copy stays as it was. `current` is the
 * current preset's record, fetched afresh.
 */
export function withUnstoredEdits(
  presets: PresetRecord[],
  current: PresetRecord,
  edits: UnstoredEdits,
  now: Date,
): PresetRecord[] {
  const edited: PresetRecord = {
    ...structuredClone(current),
    name: edits.name ?? current.name,
    updatedAt: now.toISOString(),
    widescreenGridSubdivisions: edits.widescreenGridSubdivisions,
    squareGridSubdivisions: edits.squareGridSubdivisions,
    squareGrid: edits.squareGrid,
    superSource: structuredClone(edits.superSource),
    motion: structuredClone(edits.motion),
  };
  return presets.map((record) => (record.id === current.id ? edited : record));
}
