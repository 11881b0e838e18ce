// What the motion controls do to the editor: the selected box's transition window, easing and
// entry and exit settings, and the master duration. Each writes the document and commits.
import type { Editor } from "./document";
import type { ArtChangeAt } from "./look";

/** Start and end as the fields show them. */
export function twoDecimals(value: number): string {
  return value.toFixed(2);
}

/** The window's length in whole per cent, never negative. */
export function durationPercent(start: number, end: number): number {
  return Math.max(0, Math.round((end - start) * 100));
}

/**
 * Sets the selected box's start or end from a field or handle value. Only the order is kept:
 * a start goes no later than the end, an end no earlier than the start. Returns the value
 * stored, or null when no box is selected.
 */
export function setTransitionPoint(editor: Editor, point: "start" | "end", value: number): number | null {
  const selected = editor.selectedBox.value;
  if (selected === null) return null;
  const { transitionStarts: starts, transitionEnds: ends } = editor.doc;
  const stored = point === "start" ? Math.min(value, ends[selected]) : Math.max(value, starts[selected]);
  if (point === "start") starts[selected] = stored;
  else ends[selected] = stored;
  editor.commitEdit();
  return stored;
}

/** Where the transition window is while it is dragged: the pointer's x and the window at press. */
export interface WindowDrag {
  pointerX: number;
  start: number;
  end: number;
}

/**
 * The window moved by the pointer: it keeps its width to the hundredth and stays within the bar.
 */
export function draggedWindow(
  drag: WindowDrag,
  pointerX: number,
  barWidth: number,
): { start: number; end: number } {
  const d = barWidth > 0 ? (pointerX - drag.pointerX) / barWidth : 0;
  const width = Math.round((drag.end - drag.start) * 100) / 100;
  const start = Math.round(Math.max(0, Math.min(1 - width, drag.start + d)) * 100) / 100;
  const end = Math.round((start + width) * 100) / 100;
  return { start, end };
}

/** Applies a dragged window to the selected box. */
export function moveTransitionWindow(
  editor: Editor,
  drag: WindowDrag,
  pointerX: number,
  barWidth: number,
): void {
  const selected = editor.selectedBox.value;
  if (selected === null) return;
  const { start, end } = draggedWindow(drag, pointerX, barWidth);
  editor.doc.transitionStarts[selected] = start;
  editor.doc.transitionEnds[selected] = end;
  editor.commitEdit();
}

type BoxSetting = "transitionEasings" | "entryBehaviors" | "exitBehaviors";

/** Writes an easing or an entry or exit behaviour of the selected box. */
export function setBoxSetting(editor: Editor, field: BoxSetting, value: string): void {
  const selected = editor.selectedBox.value;
  if (selected === null) return;
  editor.doc[field][selected] = value;
  editor.commitEdit();
}

/** Flips the selected box's entry or exit scale flag. */
export function toggleScale(editor: Editor, field: "entryScaleFromZero" | "exitScaleToZero"): void {
  const selected = editor.selectedBox.value;
  if (selected === null) return;
  editor.doc[field][selected] = !editor.doc[field][selected];
  editor.commitEdit();
}

/**
 * Sets the master duration. A negative or non-finite value is stored as 0: a preview needs a
 * duration of at least 0 to end, and the daemon would refuse a negative one.
 */
export function setMasterDuration(editor: Editor, value: number): void {
  editor.doc.transitionDurationMs = Number.isFinite(value) && value > 0 ? value : 0;
  editor.commitEdit();
}

/** When a recall changes the art's sources, placement, pre-multiply and invert: its start or its end. */
export function setArtChangeAt(editor: Editor, moment: ArtChangeAt): void {
  editor.doc.artChangeAt = moment;
  editor.commitEdit();
}
