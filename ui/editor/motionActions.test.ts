import { describe, expect, it } from "vitest";
import { createEditor } from "./document";
import {
  draggedWindow,
  durationPercent,
  setMasterDuration,
  setTransitionPoint,
  twoDecimals,
} from "./motionActions";

function editorWith(start: number, end: number) {
  const editor = createEditor();
  editor.doc.transitionStarts[0] = start;
  editor.doc.transitionEnds[0] = end;
  return editor;
}

describe("setTransitionPoint", () => {
  it.each([
    // within order: stored as given
    ["start", 0.2, 0.9, 0.5, 0.5],
    ["end", 0.2, 0.9, 0.5, 0.5],
    // crossing the other point: held at it
    ["end", 0.9, 1, 0.8, 0.9],
    ["start", 0.1, 0.4, 0.7, 0.4],
    // the 0 to 1 range is not enforced here
    ["end", 0, 1, 1.5, 1.5],
    ["start", 0, 1, -0.25, -0.25],
  ] as const)("%s from %s..%s set to %s stores %s", (point, start, end, value, stored) => {
    const editor = editorWith(start, end);
    expect(setTransitionPoint(editor, point, value)).toBe(stored);
    const field = point === "start" ? editor.doc.transitionStarts : editor.doc.transitionEnds;
    expect(field[0]).toBe(stored);
    expect(editor.layoutEdited.value).toBe(true);
    expect(editor.undoDepth.value).toBe(1);
  });

  it("shows 0.8 typed into End while start is 0.9 as 0.90", () => {
    const editor = editorWith(0.9, 1);
    expect(twoDecimals(setTransitionPoint(editor, "end", 0.8) as number)).toBe("0.90");
  });

  it("does nothing without a selected box", () => {
    const editor = editorWith(0.2, 0.5);
    editor.deselect();
    expect(setTransitionPoint(editor, "start", 0.4)).toBeNull();
    expect(editor.doc.transitionStarts[0]).toBe(0.2);
    expect(editor.layoutEdited.value).toBe(false);
  });
});

describe("draggedWindow", () => {
  it.each([
    // by the bar's full width: stops at the right end with its width
    [{ pointerX: 100, start: 0.2, end: 0.5 }, 400, 300, { start: 0.7, end: 1 }],
    // left past the bar's start
    [{ pointerX: 100, start: 0.2, end: 0.5 }, -300, 300, { start: 0, end: 0.3 }],
    // a tenth of the bar to the right
    [{ pointerX: 100, start: 0.2, end: 0.5 }, 130, 300, { start: 0.3, end: 0.6 }],
    // the width is kept to the hundredth
    [{ pointerX: 0, start: 0.333, end: 0.5 }, 10, 100, { start: 0.43, end: 0.6 }],
    // a window wider than the bar after a typed value stays at 0
    [{ pointerX: 0, start: -0.2, end: 1.1 }, 50, 100, { start: 0, end: 1.3 }],
  ])("%o moved to %s on a %s px bar: %o", (drag, pointerX, width, expected) => {
    expect(draggedWindow(drag, pointerX, width)).toEqual(expected);
  });
});

describe("durationPercent", () => {
  it.each([
    [0, 1, 100],
    [0.25, 0.75, 50],
    [0.333, 0.5, 17],
    [0.9, 0.8, 0],
  ])("%s..%s is %s %%", (start, end, percent) => {
    expect(durationPercent(start, end)).toBe(percent);
  });
});

describe("setMasterDuration", () => {
  it.each([
    [1500, 1500],
    [0, 0],
    [-200, 0],
    [Number.NaN, 0],
  ])("%s is stored as %s", (value, stored) => {
    const editor = createEditor();
    setMasterDuration(editor, value);
    expect(editor.doc.transitionDurationMs).toBe(stored);
    expect(editor.editorMotion().masterDurationMs).toBe(stored);
  });
});
