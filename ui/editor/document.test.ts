// Long because it is tables of scenarios over one editor: history, loading, records, crop aspect.
import { describe, expect, it } from "vitest";
import {
  type Editor,
  type StoredMotionBoxEntry,
  type StoredMotionRecord,
  type StoredSuperSource,
  copyDocument,
  createEditor,
  defaultDocument,
  documentsEqual,
} from "./document";
import { type BoxRecord, poseFromRecord, visibleAspect } from "./geometry";

function box(id: number, fields: Partial<BoxRecord> = {}): BoxRecord {
  return {
    id,
    enabled: true,
    source: 10 + id,
    x: 100 * id,
    y: 0 - 50 * id,
    size: 300 + id,
    cropTop: 0,
    cropRight: 0,
    cropBottom: 0,
    cropLeft: 0,
    ...fields,
  };
}

const fourBoxes = (): BoxRecord[] => [box(0), box(1), box(2), box(3)];

/** An editor whose redraws are counted. */
function editorWithStage(): { editor: Editor; redraws: () => number } {
  const editor = createEditor();
  let count = 0;
  editor.setSyncCanvas(() => count++);
  return { editor, redraws: () => count };
}

describe("history", () => {
  type Step = (e: Editor) => void;
  const move: Step = (e) => {
    e.doc.poses[0].x += 1;
  };
  const commit: Step = (e) => e.commitEdit();
  const undo: Step = (e) => e.undo();
  const redo: Step = (e) => e.redo();
  const load: Step = (e) => void e.loadIntoEditor({ id: 0, boxes: fourBoxes() }, null);
  const stored: Step = (e) => {
    e.layoutEdited.value = false;
  };

  it.each<[string, Step[], { undo: number; redo: number; edited: boolean }]>([
    [
      "two commits without a change push one snapshot",
      [move, commit, commit],
      { undo: 1, redo: 0, edited: true },
    ],
    [
      "a commit that changes nothing keeps the redo stack",
      [move, commit, undo, commit],
      { undo: 0, redo: 1, edited: true },
    ],
    [
      "a commit that changes something empties it",
      [move, commit, undo, move, commit],
      { undo: 1, redo: 0, edited: true },
    ],
    [
      "undo and redo step through every change",
      [move, commit, move, commit, undo, undo, redo],
      { undo: 1, redo: 1, edited: true },
    ],
    ["undo on an empty history does nothing", [undo, redo], { undo: 0, redo: 0, edited: false }],
    [
      "undo back to the loaded state leaves the layout edited",
      [load, stored, move, commit, stored, undo],
      { undo: 0, redo: 1, edited: true },
    ],
    [
      "loading empties both stacks and leaves the flag alone",
      [move, commit, move, commit, undo, stored, load],
      { undo: 0, redo: 0, edited: false },
    ],
  ])("%s", (_name, steps, expected) => {
    const e = createEditor();
    steps.forEach((s) => s(e));
    expect({ undo: e.undoDepth.value, redo: e.redoDepth.value, edited: e.layoutEdited.value }).toEqual(
      expected,
    );
    expect(e.canUndo.value).toBe(expected.undo > 0);
    expect(e.canRedo.value).toBe(expected.redo > 0);
  });

  it("undo and redo restore every earlier document exactly, whatever field changed", () => {
    const e = createEditor();
    const edits: ((e: Editor) => void)[] = [
      (e) => (e.doc.poses[1].crop.left = 4000),
      (e) => (e.doc.poses[1].crop.left = 5000),
      (e) => (e.doc.poses[3].enabled = true),
      (e) => (e.doc.transitionDurationMs = 250),
      (e) => (e.doc.transitionEasings[2] = "linear"),
      (e) => (e.doc.cropAspectLinked[0] = true),
      (e) => (e.doc.poses[1].crop.left = 4000),
    ];
    const states = [copyDocument(e.doc)];
    for (const edit of edits) {
      edit(e);
      e.commitEdit();
      states.push(copyDocument(e.doc));
    }
    for (let i = states.length - 2; i >= 0; i--) {
      e.undo();
      expect(e.doc).toStrictEqual(states[i]);
    }
    for (let i = 1; i < states.length; i++) {
      e.redo();
      expect(e.doc).toStrictEqual(states[i]);
    }
  });

  it("restoring keeps the selection and tab, refreshes the inspector copy and redraws", () => {
    const { editor: e, redraws } = editorWithStage();
    e.select(2);
    e.inspector.x = 640;
    e.commitInspector();
    e.activeTab.value = 3;
    const before = redraws();
    e.undo();
    expect(e.selectedBox.value).toBe(2);
    expect(e.activeTab.value).toBe(3);
    expect(e.inspector.x).toBe(0);
    expect(redraws()).toBe(before + 1);
  });

  it("a geometry commit after a source change keeps the new source", () => {
    const e = createEditor();
    e.select(1);
    e.doc.poses[1].source = 7;
    e.doc.poses[1].enabled = true;
    e.commitEdit();
    e.inspector.size = 500;
    e.inspector.crop.top = 900;
    e.commitInspector();
    expect(e.doc.poses[1]).toEqual({
      enabled: true,
      source: 7,
      x: 0,
      y: 0,
      size: 500,
      crop: { top: 900, right: 0, bottom: 0, left: 0 },
    });
    expect(e.undoDepth.value).toBe(2);
  });

  it("the pose does not alias the inspector copy after a commit", () => {
    const e = createEditor();
    e.inspector.crop.left = 100;
    e.commitInspector();
    e.inspector.crop.left = 200;
    expect(e.doc.poses[0].crop.left).toBe(100);
  });

  it("commitInspector with no box selected changes nothing", () => {
    const { editor: e, redraws } = editorWithStage();
    e.deselect();
    e.inspector.size = 900;
    e.commitInspector();
    expect(documentsEqual(e.doc, defaultDocument())).toBe(true);
    expect([e.undoDepth.value, e.layoutEdited.value, redraws()]).toEqual([0, false, 0]);
  });

  it("commits bump the revision that components read", () => {
    const e = createEditor();
    const before = e.revision.value;
    e.commitEdit();
    expect(e.revision.value).toBeGreaterThan(before);
  });
});

describe("loadIntoEditor", () => {
  const entry = (id: number, fields: StoredMotionBoxEntry = {}): StoredMotionBoxEntry => ({
    live: { id },
    ...fields,
  });

  it("orders boxes by id, a missing id counting as 0 and equal ids keeping their order", () => {
    const e = createEditor();
    const { id: _drop, ...noId } = box(9, { source: 99 });
    const result = e.loadIntoEditor({ id: 0, boxes: [box(2), box(0), noId as BoxRecord, box(3), box(1)] });
    expect(result).toEqual({ ok: true });
    expect(e.doc.poses.map((p) => p.source)).toEqual([10, 99, 11, 12]);
  });

  it("loads boxes stored out of order (ids 2, 0, 3, 1) as boxes 1 to 4", () => {
    const e = createEditor();
    e.loadIntoEditor({ id: 0, boxes: [box(2), box(0), box(3), box(1)] });
    expect(e.doc.poses.map((p) => [p.source, p.x, p.y, p.size])).toEqual([
      [10, 0, 0, 300],
      [11, 100, -50, 301],
      [12, 200, -100, 302],
      [13, 300, -150, 303],
    ]);
    expect(e.editorSuperSource()).toEqual({ id: 0, boxes: fourBoxes() });
  });

  it("without a motion record takes every default and shows each box's visible aspect, unlocked", () => {
    const e = createEditor();
    e.doc.cropAspectLinked[1] = true;
    const boxes = fourBoxes();
    boxes[1] = box(1, { cropLeft: 4000, cropRight: 4000, size: 400 });
    e.loadIntoEditor({ id: 0, boxes });
    const expected = defaultDocument();
    expected.poses = e.doc.poses;
    expected.cropAspectWidths = [16, 12, 16, 16];
    expect(e.doc).toStrictEqual(expected);
  });

  it.each<[string, StoredMotionRecord, { start: number; end: number; duration: number }]>([
    [
      "delay 250, duration 500 of 1000",
      { masterDurationMs: 1000, boxes: [entry(0, { delayMs: 250, durationMs: 500 })] },
      { start: 0.25, end: 0.75, duration: 1000 },
    ],
    [
      "the same without a duration runs to the master end after the delay",
      { masterDurationMs: 1000, boxes: [entry(0, { delayMs: 250 })] },
      { start: 0.25, end: 1.25, duration: 1000 },
    ],
    [
      "a master duration of 0 divides by 1",
      { masterDurationMs: 0, boxes: [entry(0, { delayMs: 200, durationMs: 300 })] },
      { start: 200, end: 500, duration: 0 },
    ],
    [
      "a missing master duration is 1000",
      { boxes: [entry(0, { delayMs: 500 })] },
      { start: 0.5, end: 1.5, duration: 1000 },
    ],
    [
      "null fields take their defaults",
      { masterDurationMs: null, boxes: [entry(0, { delayMs: null, durationMs: null })] },
      { start: 0, end: 1, duration: 1000 },
    ],
  ])("timing: %s", (_name, motion, expected) => {
    const e = createEditor();
    e.loadIntoEditor({ id: 0, boxes: fourBoxes() }, motion);
    expect({
      start: e.doc.transitionStarts[0],
      end: e.doc.transitionEnds[0],
      duration: e.doc.transitionDurationMs,
    }).toEqual(expected);
  });

  it("matches motion entries to boxes by the id of their live record and skips entries without one", () => {
    const e = createEditor();
    const motion: StoredMotionRecord = {
      masterDurationMs: 1000,
      boxes: [
        entry(3, { easing: "linear", entryBehavior: "left", exitScaleToZero: true }),
        { easing: "ease-in-out-quintic" },
        entry(1, { sourceTransition: "hide-cut", cropAspect: { width: 0, height: 3, linked: true } }),
      ],
    };
    e.loadIntoEditor({ id: 0, boxes: fourBoxes() }, motion);
    expect(e.doc.transitionEasings).toEqual([
      "ease-in-out-cubic",
      "ease-in-out-cubic",
      "ease-in-out-cubic",
      "linear",
    ]);
    expect(e.doc.entryBehaviors).toEqual(["nearest-edge", "nearest-edge", "nearest-edge", "left"]);
    expect(e.doc.exitScaleToZero).toEqual([false, false, false, true]);
    expect(e.doc.sourceTransitions[1]).toBe("hide-cut");
    // A 0 is a value, not a missing one.
    expect([e.doc.cropAspectWidths[1], e.doc.cropAspectHeights[1], e.doc.cropAspectLinked[1]]).toEqual([
      0,
      3,
      true,
    ]);
  });

  it("fills a short record with default boxes and ignores boxes past the fourth", () => {
    const e = createEditor();
    e.loadIntoEditor({ id: 0, boxes: [box(0), box(1)] });
    expect(e.doc.poses.slice(2)).toEqual(defaultDocument().poses.slice(2));
    e.loadIntoEditor({ id: 0, boxes: [...fourBoxes(), box(4)] });
    expect(e.editorSuperSource().boxes).toEqual(fourBoxes());
  });

  it("reloads its own records to the same document", () => {
    const e = createEditor();
    e.doc.poses[2] = {
      enabled: true,
      source: 5,
      x: -700,
      y: 300,
      size: 650,
      crop: { top: 1, right: 2, bottom: 3, left: 4 },
    };
    Object.assign(e.doc, {
      transitionDurationMs: 2000,
      transitionStarts: [0, 0.25, 0.5, 0.1],
      transitionEnds: [1, 0.75, 0.5, 0.6],
      transitionEasings: ["linear", "ease-in-out-quadratic", "ease-in-out-quartic", "ease-in-out-quintic"],
      entryBehaviors: ["top-left", "bottom", "nearest-corner", "right-centre"],
      cropAspectWidths: [4, 16, 1, 12],
      cropAspectHeights: [3, 9, 1, 9],
      cropAspectLinked: [true, false, true, false],
      entryScaleFromZero: [true, false, false, true],
    });
    const saved = copyDocument(e.doc);
    const other = createEditor();
    other.loadIntoEditor(e.editorSuperSource(), e.editorMotion());
    expect(other.doc).toStrictEqual(saved);
  });

  it("keeps the selection, or selects box 1 when none is selected, and leaves the tab and the flag", () => {
    const { editor: e, redraws } = editorWithStage();
    e.select(3);
    e.activeTab.value = 1;
    e.layoutEdited.value = true;
    e.loadIntoEditor({ id: 0, boxes: fourBoxes() });
    expect([e.selectedBox.value, e.activeTab.value, e.layoutEdited.value, redraws()]).toEqual([
      3,
      1,
      true,
      1,
    ]);
    expect(e.inspector).toEqual({
      x: 300,
      y: -150,
      size: 303,
      crop: { top: 0, right: 0, bottom: 0, left: 0 },
    });
    e.deselect();
    e.loadIntoEditor({ id: 0, boxes: fourBoxes() });
    expect(e.selectedBox.value).toBe(0);
    expect(e.inspector.size).toBe(300);
  });

  it.each<[string, unknown, number]>([
    ["SuperSource 2", 1, 1],
    ["SuperSource 1", 0, 0],
    // an id no switcher has, or none at all, names the first
    ["an id past the last", 2, 0],
    ["a negative id", -1, 0],
    ["a fraction", 0.5, 0],
    ["an id as text", "1", 0],
    ["a null id", null, 0],
    ["no id", undefined, 0],
  ])("chooses the SuperSource its record names: %s", (_name, id, chosen) => {
    const e = createEditor();
    e.superSourceId.value = chosen === 0 ? 1 : 0;
    e.loadIntoEditor({ id, boxes: fourBoxes() } as StoredSuperSource);
    expect(e.superSourceId.value).toBe(chosen);
    expect(e.editorSuperSource()).toEqual({ id: chosen, boxes: fourBoxes() });
  });

  it("keeps the chosen SuperSource through the history and a failed load", () => {
    const e = createEditor();
    e.loadIntoEditor({ id: 1, boxes: fourBoxes() });
    e.doc.poses[0].x = 5;
    e.commitEdit();
    e.superSourceId.value = 0;
    e.undo();
    e.redo();
    expect(e.loadIntoEditor({ id: 1, boxes: [] }).ok).toBe(false);
    expect(e.superSourceId.value).toBe(0);
    expect(e.editorSuperSource().id).toBe(0);
  });

  it.each([
    ["no boxes", { id: 0, boxes: [] }],
    ["boxes missing", { id: 0 }],
    ["boxes null", { id: 0, boxes: null }],
    ["no record", null],
    ["only entries that are not boxes", { id: 0, boxes: [null, undefined] }],
  ])("fails with %s, changing nothing", (_name, superSource) => {
    const { editor: e, redraws } = editorWithStage();
    e.doc.poses[0].x = 55;
    e.commitEdit();
    e.undo();
    const before = copyDocument(e.doc);
    const drawn = redraws();
    expect(e.loadIntoEditor(superSource, { masterDurationMs: 5 })).toEqual({
      ok: false,
      message: "Preset does not contain a SuperSource box",
    });
    expect(e.doc).toStrictEqual(before);
    expect([e.undoDepth.value, e.redoDepth.value, redraws()]).toEqual([0, 1, drawn]);
  });
});

describe("takeLayout", () => {
  const onAir = fourBoxes().map((record) => poseFromRecord({ ...record, cropLeft: 8000 }));

  it("takes the poses given as one edit, keeping the motion, and undo brings the layout back", () => {
    const { editor: e, redraws } = editorWithStage();
    e.doc.transitionEasings[1] = "linear";
    e.doc.cropAspectLinked[3] = true;
    e.doc.cropAspectWidths[3] = 4;
    e.doc.cropAspectHeights[3] = 3;
    e.resetHistory();
    const before = copyDocument(e.doc);
    e.select(1);

    expect(e.takeLayout([onAir[0]!, onAir[1]!, null, onAir[3]!])).toBe(true);
    expect(e.doc.poses).toEqual([onAir[0], onAir[1], before.poses[2], onAir[3]]);
    expect(e.inspector).toMatchObject({ x: onAir[1]!.x, size: onAir[1]!.size, crop: onAir[1]!.crop });
    expect(e.doc.transitionEasings[1]).toBe("linear");
    // An unlocked box shows its new aspect, a locked one keeps its own.
    expect([e.doc.cropAspectWidths[0], e.doc.cropAspectHeights[0]]).toEqual([
      visibleAspect(onAir[0]!).width,
      9,
    ]);
    expect([e.doc.cropAspectWidths[3], e.doc.cropAspectHeights[3]]).toEqual([4, 3]);
    expect([e.undoDepth.value, e.layoutEdited.value, redraws()]).toEqual([1, true, 1]);

    e.undo();
    expect(documentsEqual(e.doc, before)).toBe(true);
  });

  it("changes nothing when the layout is already the one given", () => {
    const { editor: e, redraws } = editorWithStage();
    const poses = e.doc.poses.map((pose) => ({ ...pose, crop: { ...pose.crop } }));
    expect(e.takeLayout(poses)).toBe(false);
    expect(e.takeLayout([null, null, null, null])).toBe(false);
    expect([e.undoDepth.value, e.layoutEdited.value, redraws()]).toEqual([0, false, 0]);
  });
});

describe("records for the daemon", () => {
  it.each([
    ["start 0.25, end 0.75", 0.25, 0.75, 250, 500],
    ["start 0.333, end 0.5", 0.333, 0.5, 333, 167],
    ["end below start", 0.6, 0.4, 600, 0],
  ])("motion timing with %s", (_name, start, end, delayMs, durationMs) => {
    const e = createEditor();
    e.doc.transitionStarts[2] = start;
    e.doc.transitionEnds[2] = end;
    const entry = e.editorMotion().boxes[2];
    expect([entry?.delayMs, entry?.durationMs]).toEqual([delayMs, durationMs]);
  });

  it("builds the motion record in field order with three identical poses per box", () => {
    const motion = createEditor().editorMotion();
    expect(Object.keys(motion)).toEqual(["masterDurationMs", "boxes", "artChangeAt"]);
    expect(motion.boxes).toHaveLength(4);
    const first = motion.boxes[0];
    expect(Object.keys(first ?? {})).toEqual([
      "entry",
      "live",
      "exit",
      "delayMs",
      "durationMs",
      "easing",
      "sourceTransition",
      "cutPoint",
      "entryBehavior",
      "exitBehavior",
      "entryScaleFromZero",
      "exitScaleToZero",
      "cropAspect",
    ]);
    expect(first?.entry).toEqual(first?.live);
    expect(first?.exit).toEqual(first?.live);
    expect(first?.exit).not.toBe(first?.live);
    expect(first?.live).toEqual({
      id: 0,
      enabled: true,
      source: 1,
      x: 0,
      y: 0,
      size: 400,
      cropTop: 0,
      cropRight: 0,
      cropBottom: 0,
      cropLeft: 0,
    });
    expect(motion.boxes.map((b) => b.live.id)).toEqual([0, 1, 2, 3]);
  });
});

describe("crop aspect", () => {
  const crop = (top: number, right: number, bottom: number, left: number) => ({ top, right, bottom, left });

  it.each<
    [
      string,
      [number, number],
      ReturnType<typeof crop>,
      "ml" | "mr" | "mt" | "mb" | null,
      ReturnType<typeof crop>,
    ]
  >([
    ["4:3 on the default box", [4, 3], crop(0, 0, 0, 0), null, crop(0, 4000, 0, 4000)],
    ["1:1 on the default box", [1, 1], crop(0, 0, 0, 0), null, crop(0, 7000, 0, 7000)],
    ["16:9 on the default box", [16, 9], crop(0, 0, 0, 0), null, crop(0, 0, 0, 0)],
    ["1:1 after the left crop is dragged to 0", [1, 1], crop(0, 7000, 0, 0), "ml", crop(0, 14000, 0, 0)],
    ["a term of 0 counts as 0.01", [0, 1], crop(0, 0, 0, 0), null, crop(0, 15910, 0, 15910)],
  ])("applyAspectLock %s", (_name, [width, height], before, edge, after) => {
    const e = createEditor();
    e.doc.cropAspectWidths[0] = width;
    e.doc.cropAspectHeights[0] = height;
    e.doc.cropAspectLinked[0] = true;
    e.inspector.crop = { ...before };
    e.applyAspectLock(e.inspector, edge);
    expect(e.inspector.crop).toEqual(after);
  });

  it.each<[string, (e: Editor) => void]>([
    ["no box is selected", (e) => e.deselect()],
    ["the selected box's aspect is unlocked", (e) => (e.doc.cropAspectLinked[0] = false)],
  ])("applyAspectLock does nothing when %s", (_name, arrange) => {
    const e = createEditor();
    e.doc.cropAspectLinked[0] = true;
    e.doc.cropAspectWidths[0] = 1;
    e.doc.cropAspectHeights[0] = 1;
    arrange(e);
    const pose = { x: 0, y: 0, size: 400, crop: crop(0, 0, 0, 0) };
    e.applyAspectLock(pose, null);
    expect(pose.crop).toEqual(crop(0, 0, 0, 0));
    expect(e.lockedRatio()).toBeNull();
  });

  it("updateShownAspect shows the visible aspect of an unlocked box and leaves a locked one", () => {
    const e = createEditor();
    const pose = { x: 0, y: 0, size: 400, crop: crop(0, 4000, 0, 4000) };
    e.updateShownAspect(2, pose);
    expect([e.doc.cropAspectWidths[2], e.doc.cropAspectHeights[2]]).toEqual([12, 9]);
    e.doc.cropAspectLinked[2] = true;
    e.updateShownAspect(2, { ...pose, crop: crop(0, 0, 0, 0) });
    expect([e.doc.cropAspectWidths[2], e.doc.cropAspectHeights[2]]).toEqual([12, 9]);
  });
});
