// How a loaded preset restores the grid it was made with. Older records carry one
// `gridSubdivisions` count for whichever grid was shown; newer ones carry both counts.

/** The editor's grid: the two subdivision counts, which grid is shown, and the slider's value. */
export interface GridState {
  widescreenCount: number;
  squareCount: number;
  squareGrid: boolean;
  subdivisions: number;
}

/** The grid fields of a preset record as read from the daemon, the offline store or a file. */
export interface PresetGridFields {
  gridSubdivisions?: number | null;
  widescreenGridSubdivisions?: number | null;
  squareGridSubdivisions?: number | null;
  squareGrid?: boolean | null;
}

/** The smallest widescreen count an old single-count record restores. */
const MIN_LEGACY_WIDESCREEN_COUNT = 6;

/**
 * The grid after loading a record, or "unchanged" when the record holds none of the three
 * count fields (a record with only `squareGrid` leaves the grid alone). A field set to null
 * counts as absent in the rules, but its mere presence still means the grid is restored.
 */
export function presetGridState(record: PresetGridFields, current: GridState): GridState | "unchanged" {
  const holdsCount =
    "gridSubdivisions" in record ||
    "widescreenGridSubdivisions" in record ||
    "squareGridSubdivisions" in record;
  if (!holdsCount) return "unchanged";

  const legacy = record.gridSubdivisions ?? undefined;
  const squareWanted = record.squareGrid === true;

  let widescreenCount = current.widescreenCount;
  if (isPresent(record.widescreenGridSubdivisions)) widescreenCount = record.widescreenGridSubdivisions;
  else if (!squareWanted && legacy !== undefined)
    widescreenCount = Math.max(MIN_LEGACY_WIDESCREEN_COUNT, legacy);

  let squareCount = current.squareCount;
  if (isPresent(record.squareGridSubdivisions)) squareCount = record.squareGridSubdivisions;
  else if (squareWanted && legacy !== undefined) squareCount = legacy;

  return {
    widescreenCount,
    squareCount,
    squareGrid: squareWanted,
    subdivisions: squareWanted ? squareCount : widescreenCount,
  };
}

function isPresent<T>(value: T | null | undefined): value is T {
  return value !== undefined && value !== null;
}
