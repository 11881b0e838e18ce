import { describe, expect, it } from "vitest";
import { createEditor } from "./document";
import {
  setAspect,
  setAspectTerm,
  setCropValue,
  setGeometry,
  setHandleCrop,
  setSource,
  toggleAspectLink,
  toggleHideCut,
} from "./inspectorActions";

const crop = (top: number, right: number, bottom: number, left: number) => ({ top, right, bottom, left });

describe("aspect shortcuts", () => {
  it.each([
    [16, 9, crop(0, 0, 0, 0)],
    [4, 3, crop(0, 4000, 0, 4000)],
    [1, 1, crop(0, 7000, 0, 7000)],
  ])("%s:%s on the default box crops to %o and locks", (width, height, expected) => {
    const editor = createEditor();
    setAspect(editor, width, height);
    expect(editor.doc.poses[0].crop).toEqual(expected);
    expect(editor.inspector.crop).toEqual(expected);
    expect(editor.doc.cropAspectLinked[0]).toBe(true);
    expect([editor.doc.cropAspectWidths[0], editor.doc.cropAspectHeights[0]]).toEqual([width, height]);
    expect(editor.layoutEdited.value).toBe(true);
  });
  it("typing a term locks the aspect", () => {
    const editor = createEditor();
    setAspectTerm(editor, "width", 12);
    expect(editor.doc.cropAspectLinked[0]).toBe(true);
    expect(editor.doc.poses[0].crop).toEqual(crop(0, 4000, 0, 4000));
  });
  it("unlocking shows the visible aspect; locking keeps the crop", () => {
    const editor = createEditor();
    setAspect(editor, 4, 3);
    toggleAspectLink(editor);
    expect(editor.doc.cropAspectLinked[0]).toBe(false);
    expect([editor.doc.cropAspectWidths[0], editor.doc.cropAspectHeights[0]]).toEqual([12, 9]);
    toggleAspectLink(editor);
    expect(editor.doc.cropAspectLinked[0]).toBe(true);
    expect(editor.doc.poses[0].crop).toEqual(crop(0, 4000, 0, 4000));
  });
  it("does nothing without a selected box", () => {
    const editor = createEditor();
    editor.deselect();
    setAspect(editor, 4, 3);
    expect(editor.canUndo.value).toBe(false);
  });
});

describe("crop edits under a 16:9 lock", () => {
  it("a crop editor handle keeps the visible width and centre", () => {
    const editor = createEditor();
    setAspect(editor, 16, 9);
    setHandleCrop(editor, "mt", 4500);
    expect(editor.doc.poses[0]).toMatchObject({ x: 0, y: 120, size: 533, crop: crop(4500, 4000, 0, 4000) });
  });
  it("a typed crop is shaped but does not resize the box", () => {
    const editor = createEditor();
    setAspect(editor, 16, 9);
    setCropValue(editor, "mt", 4500);
    expect(editor.doc.poses[0]).toMatchObject({ x: 0, y: 0, size: 400, crop: crop(4500, 4000, 0, 4000) });
  });
  it("an unlocked crop shows the new visible aspect", () => {
    const editor = createEditor();
    setCropValue(editor, "ml", 8000);
    expect([editor.doc.cropAspectWidths[0], editor.doc.cropAspectHeights[0]]).toEqual([12, 9]);
  });
});

describe("geometry and source", () => {
  it("a size change keeps a source chosen before it", () => {
    const editor = createEditor();
    setSource(editor, 7);
    setGeometry(editor, "size", 500);
    expect(editor.doc.poses[0]).toMatchObject({ source: 7, size: 500 });
    expect(editor.undoDepth.value).toBe(2);
  });
  it("hide cut toggles between the two transitions as history steps", () => {
    const editor = createEditor();
    toggleHideCut(editor);
    expect(editor.doc.sourceTransitions[0]).toBe("hide-cut");
    toggleHideCut(editor);
    expect(editor.doc.sourceTransitions[0]).toBe("cut-midpoint");
    expect(editor.undoDepth.value).toBe(2);
    expect(editor.layoutEdited.value).toBe(true);
  });
  it("hide cut ignores a disabled box", () => {
    const editor = createEditor();
    editor.select(1);
    toggleHideCut(editor);
    expect(editor.doc.sourceTransitions[1]).toBe("cut-midpoint");
  });
});
