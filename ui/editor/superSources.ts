// Which SuperSource the editor designs. The larger switchers have two; the daemon numbers them
// from 0 and the window from 1. The editor works on one at a time, and a preset keeps the one it
// was made for in its record's `superSource.id`.
import { type BoxPose, type PoseSource, poseFromRecord } from "./geometry";
import { BOX_INDEXES, type BoxIndex, type PerBox, copyPose } from "./documentData";
import type { StoredSuperSource } from "./documentRecords";

/** Every SuperSource a switcher can have, by the daemon's id. */
export const SUPERSOURCE_IDS = [0, 1] as const;
export type SuperSourceId = (typeof SUPERSOURCE_IDS)[number];

/** The SuperSource a stored id names: the id itself when a switcher can have it, else the first. */
export function superSourceIdOf(value: unknown): SuperSourceId {
  return SUPERSOURCE_IDS.find((id) => id === value) ?? 0;
}

/** The window's name of a SuperSource: "SuperSource 1" for id 0. */
export function superSourceName(id: number): string {
  return `SuperSource ${id + 1}`;
}

/**
 * Whether the canvas toolbar offers the SuperSource choice: when the switcher last read has more
 * than one, and also while another than the first is chosen and no connected switcher has it, so
 * that a choice made for another switcher (or remembered offline) can always be taken back.
 */
export function superSourceChoiceShown(
  chosen: number,
  switcherIds: readonly number[] | undefined,
  connected: boolean,
): boolean {
  if ((switcherIds?.length ?? 0) > 1) return true;
  return chosen !== 0 && (!connected || !(switcherIds ?? []).includes(chosen));
}

/** The poses of a SuperSource record, by box; null for a box the record does not hold. */
export function posesOfRecord(superSource: StoredSuperSource): (BoxPose | null)[] {
  const boxes: readonly (PoseSource | null | undefined)[] = Array.isArray(superSource.boxes)
    ? superSource.boxes
    : [];
  return BOX_INDEXES.map((n) => {
    const record = boxes.find((box) => box?.id === n);
    return record ? poseFromRecord(record) : null;
  });
}

/**
 * The poses of SuperSource `id` in a switcher state's list, each box it lacks taken from
 * `fallback`; null when the list has no such SuperSource.
 */
export function posesOfSuperSource(
  superSources: readonly (StoredSuperSource | null | undefined)[] | null | undefined,
  id: number,
  fallback: Readonly<PerBox<BoxPose>>,
): BoxPose[] | null {
  const list = Array.isArray(superSources) ? superSources : [];
  const superSource = list.find((entry) => entry?.id === id);
  if (!superSource) return null;
  return posesOfRecord(superSource).map((pose, n) => pose ?? copyPose(fallback[n as BoxIndex]));
}
