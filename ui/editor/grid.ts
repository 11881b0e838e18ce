// The stage's grid settings. They are not part of the undo history and do not mark the
// layout as edited; presets carry them, so the library sets them and then redraws the grid.
import { computed, signal } from "@preact/signals-core";
import { STAGE_HEIGHT, STAGE_WIDTH, snapToGrid } from "./geometry";

/** The "Snap" switch. */
export const snapping = signal(true);
/** Grid aspect 1:1 instead of 16:9. */
export const squareGrid = signal(false);
/** Columns (and rows) of the 16:9 grid. */
export const widescreenCount = signal(16);
/** Columns of the 1:1 grid. */
export const squareCount = signal(16);
/** The slider's value; always the count of the grid aspect shown. */
export const subdivisionValue = signal(16);

/** Rows of the grid: square cells on the 1:1 grid (fractional for odd counts), else as many as columns. */
export function rowsFor(square: boolean, squareColumns: number, widescreenColumns: number): number {
  return square ? (squareColumns * 9) / 16 : widescreenColumns;
}

export const gridColumns = computed(() => subdivisionValue.value);
export const gridRows = computed(() => rowsFor(squareGrid.value, squareCount.value, widescreenCount.value));

/** `snapToGrid` across the stage when snapping is on, else the value itself. */
export function snapX(value: number): number {
  return snapping.value ? snapToGrid(value, STAGE_WIDTH, gridColumns.value) : value;
}

/** `snapToGrid` down the stage when snapping is on, else the value itself. */
export function snapY(value: number): number {
  return snapping.value ? snapToGrid(value, STAGE_HEIGHT, gridRows.value) : value;
}

/** Slider bounds of the current grid aspect. */
export function subdivisionRange(square: boolean): { min: number; max: number; step: number } {
  return square ? { min: 16, max: 64, step: 16 } : { min: 6, max: 64, step: 1 };
}

/**
 * Chooses the grid aspect; the subdivision value becomes that aspect's count.
 * Returns false when the aspect was already shown (nothing changes, the caller need not redraw).
 */
export function chooseGridAspect(square: boolean): boolean {
  if (square === squareGrid.value) return false;
  squareGrid.value = square;
  subdivisionValue.value = square ? squareCount.value : widescreenCount.value;
  return true;
}

/** The slider moved: the value is also the count of the aspect shown. */
export function setSubdivision(value: number): void {
  subdivisionValue.value = value;
  if (squareGrid.value) squareCount.value = value;
  else widescreenCount.value = value;
}
