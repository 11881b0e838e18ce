import { describe, expect, it } from "vitest";
import type { BoxPose, CanvasRect } from "./geometry";
import {
  cropHandleMove,
  cycleSelection,
  dragBegins,
  gridLines,
  hitTest,
  moveGuides,
  nearHandle,
  nudgeRect,
  objectBounds,
  resizeEdgesOf,
  scalingGuides,
} from "./stageRules";

const rect = (left: number, top: number, width: number, height: number): CanvasRect => ({
  left,
  top,
  width,
  height,
});
const pose = (over: Partial<BoxPose> = {}): BoxPose => ({
  enabled: true,
  source: 1,
  x: 0,
  y: 0,
  size: 400,
  crop: { top: 0, right: 0, bottom: 0, left: 0 },
  ...over,
});
const snapOn = (count: number, extent: number) => (v: number) =>
  Math.round(v / (extent / count)) * (extent / count);
const identity = (v: number) => v;

describe("objectBounds", () => {
  it("includes the 3 px stroke and the scales", () => {
    expect(objectBounds({ left: 289.5, top: 163.5, width: 381, height: 213, scaleX: 1, scaleY: 1 })).toEqual(
      rect(289.5, 163.5, 384, 216),
    );
    expect(objectBounds({ left: 10, top: 20, width: 97, height: 47, scaleX: 2, scaleY: 0.5 })).toEqual(
      rect(10, 20, 200, 25),
    );
  });
});

describe("hitTest", () => {
  const boxes = [
    { enabled: true, bounds: rect(0, 0, 100, 100) },
    { enabled: true, bounds: rect(200, 200, 50, 50) },
    { enabled: true, bounds: rect(50, 50, 100, 100) },
    { enabled: false, bounds: rect(0, 0, 960, 540) },
  ];
  it.each([
    // overlap of boxes 1 and 3; box 4 is disabled and never hit
    [{ x: 75, y: 75 }, [0, 2]],
    [{ x: 10, y: 10 }, [0]],
    [{ x: 140, y: 140 }, [2]],
    // bounds are inclusive at their edges
    [{ x: 100, y: 100 }, [0, 2]],
    [{ x: 500, y: 500 }, []],
  ])("at %o hits %j", (p, hits) => {
    expect(hitTest(boxes, p)).toEqual(hits);
  });
});

describe("nearHandle", () => {
  const bounds = rect(288, 162, 384, 216);
  it.each([
    [{ x: 288, y: 162 }, true], // top-left corner
    [{ x: 480, y: 162 + 18 }, true], // 18 px below the top midpoint: exactly at reach
    [{ x: 480, y: 162 + 18.01 }, false],
    [{ x: 672 - 12, y: 378 - 12 }, true], // 16.97 px from the bottom-right corner
    [{ x: 672 - 13, y: 378 - 13 }, false], // 18.38 px
    [{ x: 480, y: 270 }, false], // the centre is not a handle
    [{ x: 300, y: 270 }, true], // 12 px from the left midpoint
  ])("at %o is %s", (p, near) => {
    expect(nearHandle(bounds, p)).toBe(near);
  });
  it("is false with no selected box", () => {
    expect(nearHandle(null, { x: 0, y: 0 })).toBe(false);
  });
});

describe("cycleSelection", () => {
  it("steps upwards through one stack and wraps", () => {
    let last: string | null = null;
    let selected: number | null = 0;
    const picked: number[] = [];
    for (let i = 0; i < 3; i++) {
      const next = cycleSelection([0, 2], last, selected);
      picked.push(next.selected);
      last = next.key;
      selected = next.selected;
    }
    expect(picked).toEqual([0, 2, 0]);
  });
  it.each([
    // hits, last key, selected -> selected, key
    [[2], "0,2", 0, 2, "2"], // a different stack starts at its lowest box
    [[1, 3], "1,3", null, 1, "1,3"], // nothing selected counts as -1
    [[1, 3], "1,3", 3, 1, "1,3"], // past the top wraps to the first
    [[0, 1, 2], "0,1,2", 0, 1, "0,1,2"],
    [[0, 1, 2], null, 1, 0, "0,1,2"],
  ])("hits %j after %j with %s selected picks %s", (hits, last, selected, expected, key) => {
    expect(cycleSelection(hits, last, selected)).toEqual({ selected: expected, key });
  });
});

describe("dragBegins", () => {
  it.each([
    [{ x: 103.9, y: 50 }, false],
    [{ x: 104, y: 50 }, true],
    [{ x: 102.4, y: 53.2 }, true], // exactly 4 px diagonally
    [{ x: 102.4, y: 53.1 }, false],
  ])("from (100, 50) to %o: %s", (p, begins) => {
    expect(dragBegins({ x: 100, y: 50 }, p)).toBe(begins);
  });
});

describe("moveGuides", () => {
  it("keeps only edges on grid lines", () => {
    expect(moveGuides(rect(300, 168.75, 384, 216), 16, 16)).toEqual({ xs: [300], ys: [168.75] });
    expect(moveGuides(rect(300, 168.6, 360, 202.5), 16, 16)).toEqual({ xs: [300, 660], ys: [] });
  });
});

describe("scalingGuides", () => {
  it.each([
    // the right edge lands on 660 (nearest); the fixed left and top edges are off the lines
    [rect(288, 162, 400, 225), ["right", "bottom"], { xs: [], ys: [371.25] }],
    // the top is nearest; the fixed right edge (720) lies on a line
    [rect(330, 170, 390, 219.375), ["left", "top"], { xs: [720], ys: [168.75] }],
    [rect(300, 170, 420, 219.375), ["left", "top"], { xs: [300, 720], ys: [] }],
  ] as const)("%o moving %j gives %o", (v, edges, guides) => {
    expect(scalingGuides(v, edges, 16, 16)).toEqual(guides);
  });
  it("names the corner's edges", () => {
    expect(resizeEdgesOf("tl")).toEqual(["left", "top"]);
    expect(resizeEdgesOf("br")).toEqual(["right", "bottom"]);
    expect(resizeEdgesOf("ml")).toBeNull();
  });
});

describe("cropHandleMove", () => {
  const snapX = snapOn(16, 960);
  const snapY = snapOn(16, 540);
  it.each([
    // default box: fullRect {288, 162, 384, 216}
    ["ml", { x: 480, y: 270 }, { left: 16000 }, { xs: [480], ys: [] }],
    ["ml", { x: 470, y: 270 }, { left: 16000 }, { xs: [480], ys: [] }], // snapped to 480
    ["mr", { x: 600, y: 270 }, { right: 6000 }, { xs: [600], ys: [] }],
    ["mt", { x: 480, y: 202.5 }, { top: 3375 }, { xs: [], ys: [202.5] }],
    ["mb", { x: 480, y: 20 }, { bottom: 18000 }, { xs: [], ys: [33.75] }], // clamped to the scale
  ] as const)("%s to %o sets %o", (edge, p, crop, guides) => {
    const move = cropHandleMove(edge, pose(), p, snapX, snapY);
    expect(move?.pose.crop).toEqual({ top: 0, right: 0, bottom: 0, left: 0, ...crop });
    expect(move?.guides).toEqual(guides);
  });
  it.each([
    ["ml", { x: 288, y: 270 }],
    ["mr", { x: 700, y: 270 }],
    ["mt", { x: 480, y: 100 }],
    ["mb", { x: 480, y: 378 }],
  ] as const)("dragging the uncropped %s edge outwards to %o changes nothing", (edge, p) => {
    expect(cropHandleMove(edge, pose(), p, snapX, snapY)).toBeNull();
  });
  it("lets a cropped edge go back outwards, to no crop", () => {
    const move = cropHandleMove(
      "ml",
      pose({ crop: { top: 0, right: 0, bottom: 0, left: 4000 } }),
      { x: 250, y: 0 },
      identity,
      identity,
    );
    expect(move?.pose.crop.left).toBe(0);
  });
  it("leaves the pose it was given alone", () => {
    const original = pose();
    cropHandleMove("ml", original, { x: 480, y: 270 }, snapX, snapY);
    expect(original.crop.left).toBe(0);
  });
});

describe("nudgeRect", () => {
  const r = rect(289, 170, 384, 216);
  it.each([
    [[1, 0], true, rect(360, 168.75, 384, 216)],
    [[-1, 0], true, rect(240, 168.75, 384, 216)],
    [[0, 1], true, rect(300, 202.5, 384, 216)],
    [[1, 0], false, rect(290, 170, 384, 216)],
    [[0, -1], false, rect(289, 169, 384, 216)],
  ] as const)("step %j with snapping %s", (step, snapping, expected) => {
    expect(nudgeRect(r, step, snapping, 16, 16)).toEqual(expected);
  });
});

describe("gridLines", () => {
  it.each([
    [16, 16, 15, 15],
    [16, 9, 15, 8],
    [24, 13.5, 23, 12], // a fractional row count draws the whole lines only
  ])("%s columns and %s rows draw %s and %s lines", (columns, rows, across, down) => {
    const lines = gridLines(columns, rows);
    expect(lines.xs).toHaveLength(across);
    expect(lines.ys).toHaveLength(down);
    expect(lines.xs[0]).toBeCloseTo(960 / columns, 9);
  });
});
