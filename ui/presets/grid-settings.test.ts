import { describe, expect, it } from "vitest";
import { presetGridState, type GridState, type PresetGridFields } from "./grid-settings";

// A grid the user changed away from the defaults, so "unchanged" parts are visible.
const current: GridState = { widescreenCount: 12, squareCount: 10, squareGrid: false, subdivisions: 12 };
const currentSquare: GridState = { widescreenCount: 12, squareCount: 10, squareGrid: true, subdivisions: 10 };

describe("presetGridState", () => {
  it.each<[string, PresetGridFields, GridState, GridState | "unchanged"]>([
    // no count field at all: the grid stays, even with squareGrid
    ["no grid fields", {}, current, "unchanged"],
    ["only squareGrid true", { squareGrid: true }, current, "unchanged"],
    ["only squareGrid false", { squareGrid: false }, currentSquare, "unchanged"],

    // current records
    [
      "both counts, 16:9 shown",
      { widescreenGridSubdivisions: 8, squareGridSubdivisions: 4, squareGrid: false },
      currentSquare,
      { widescreenCount: 8, squareCount: 4, squareGrid: false, subdivisions: 8 },
    ],
    [
      "both counts, 1:1 shown",
      { widescreenGridSubdivisions: 8, squareGridSubdivisions: 4, squareGrid: true },
      current,
      { widescreenCount: 8, squareCount: 4, squareGrid: true, subdivisions: 4 },
    ],
    [
      "counts without squareGrid show the 16:9 grid",
      { widescreenGridSubdivisions: 20, squareGridSubdivisions: 4 },
      currentSquare,
      { widescreenCount: 20, squareCount: 4, squareGrid: false, subdivisions: 20 },
    ],

    // older single-count records
    [
      "gridSubdivisions 4 alone: widescreen at least 6",
      { gridSubdivisions: 4 },
      current,
      { widescreenCount: 6, squareCount: 10, squareGrid: false, subdivisions: 6 },
    ],
    [
      "gridSubdivisions above 6 is taken as it is",
      { gridSubdivisions: 24 },
      current,
      { widescreenCount: 24, squareCount: 10, squareGrid: false, subdivisions: 24 },
    ],
    [
      "gridSubdivisions 4 with squareGrid: square count, widescreen kept",
      { gridSubdivisions: 4, squareGrid: true },
      current,
      { widescreenCount: 12, squareCount: 4, squareGrid: true, subdivisions: 4 },
    ],
    [
      "an explicit count wins over gridSubdivisions",
      { gridSubdivisions: 4, widescreenGridSubdivisions: 9, squareGridSubdivisions: 3 },
      current,
      { widescreenCount: 9, squareCount: 3, squareGrid: false, subdivisions: 9 },
    ],

    // null counts as absent, but its field still means the grid is restored
    [
      "null widescreen count falls back to gridSubdivisions",
      { widescreenGridSubdivisions: null, gridSubdivisions: 8 },
      current,
      { widescreenCount: 8, squareCount: 10, squareGrid: false, subdivisions: 8 },
    ],
    [
      "all counts null: counts kept, 16:9 shown",
      { widescreenGridSubdivisions: null, squareGridSubdivisions: null, gridSubdivisions: null },
      currentSquare,
      { widescreenCount: 12, squareCount: 10, squareGrid: false, subdivisions: 12 },
    ],
    [
      "null squareGrid reads as false",
      { squareGridSubdivisions: 5, squareGrid: null },
      currentSquare,
      { widescreenCount: 12, squareCount: 5, squareGrid: false, subdivisions: 12 },
    ],
    [
      "square count only, square grid shown",
      { squareGridSubdivisions: 5, squareGrid: true },
      current,
      { widescreenCount: 12, squareCount: 5, squareGrid: true, subdivisions: 5 },
    ],
  ])("%s", (_name, record, grid, expected) => {
    expect(presetGridState(record, grid)).toEqual(expected);
  });
});
