import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  type BoxPose,
  type CanvasRect,
  type Crop,
  type CropEdge,
  type Edge,
  type PoseGeometry,
  type PoseSource,
  clamp,
  fullRect,
  lockCropToRatio,
  nearestSnapEdge,
  poseFromRecord,
  rectToPose,
  recordFromPose,
  round,
  snapMovedRect,
  snapResizedRect,
  snapToGrid,
  strokeInset,
  strokeOutset,
  visibleAspect,
  visibleCentre,
  visibleRect,
  visibleRectToPose,
} from "./geometry";

interface Vector {
  op: string;
  name: string;
  // The vectors are shared with the daemon's tests; each operation reads its own argument names.
  args: Record<string, never>;
  expected: unknown;
}

const vectors = (
  JSON.parse(readFileSync(new URL("../../testdata/geometry.json", import.meta.url), "utf8")) as {
    cases: Vector[];
  }
).cases;

type Args = {
  value: number;
  lo: number;
  hi: number;
  pose: PoseGeometry & BoxPose;
  rect: CanvasRect;
  crop: Crop;
  W: number;
  H: number;
  extent: number;
  count: number;
  columns: number;
  rows: number;
  edges: Edge[];
  record: PoseSource;
  index: number;
  ratio: number;
  edge: CropEdge | null;
};

const operations: Record<string, (a: Args) => unknown> = {
  round: (a) => round(a.value),
  clamp: (a) => clamp(a.value, a.lo, a.hi),
  fullRect: (a) => fullRect(a.pose, a.W, a.H),
  visibleRect: (a) => visibleRect(a.pose, a.W, a.H),
  rectToPose: (a) => rectToPose(a.rect, a.W, a.H, a.crop),
  visibleRectToPose: (a) => visibleRectToPose(a.rect, a.W, a.H, a.crop),
  visibleCentre: (a) => visibleCentre(a.pose),
  visibleAspect: (a) => visibleAspect(a.pose),
  strokeInset: (a) => strokeInset(a.rect),
  strokeOutset: (a) => strokeOutset(a.rect),
  snapToGrid: (a) => snapToGrid(a.value, a.extent, a.count),
  snapMovedRect: (a) => snapMovedRect(a.rect, a.W, a.H, a.columns, a.rows),
  nearestSnapEdge: (a) => nearestSnapEdge(a.rect, a.W, a.H, a.columns, a.edges, a.rows),
  snapResizedRect: (a) => snapResizedRect(a.rect, a.W, a.H, a.columns, a.edges, a.rows),
  poseFromRecord: (a) => poseFromRecord(a.record),
  recordFromPose: (a) => recordFromPose(a.pose, a.index),
  applyAspectLock: (a) => {
    lockCropToRatio(a.pose, a.ratio, a.edge);
    return a.pose;
  },
};

/** Every number of `value`, depth first, so that results can be compared bit for bit (-0 is not 0). */
function numbersOf(value: unknown): number[] {
  if (typeof value === "number") return [value];
  if (value !== null && typeof value === "object") return Object.values(value).flatMap(numbersOf);
  return [];
}

describe("geometry vectors", () => {
  it("name only known operations", () => {
    expect(vectors.map((v) => v.op).filter((op) => !(op in operations))).toEqual([]);
  });

  it.each(vectors.map((v) => [`${v.op}: ${v.name}`, v] as const))("%s", (_title, vector) => {
    const operation = operations[vector.op];
    if (operation === undefined) throw new Error(`unknown operation ${vector.op}`);
    const result = operation(structuredClone(vector.args) as unknown as Args);
    expect(result).toStrictEqual(vector.expected);
    // Field order is part of the wire form of records.
    if (vector.expected !== null && typeof vector.expected === "object") {
      expect(Object.keys(result as object)).toEqual(Object.keys(vector.expected));
    }
    numbersOf(result).forEach((n, i) => expect(Object.is(n, numbersOf(vector.expected)[i])).toBe(true));
  });
});

describe("rectangle round trips", () => {
  const stage = { W: 960, H: 540 };
  const noCrop = { top: 0, right: 0, bottom: 0, left: 0 };

  it.each([
    // Any visible rectangle at least 4 px each way survives being stored and read back.
    { left: 0, top: 0, width: 4, height: 4 },
    { left: 288, top: 162, width: 384, height: 216 },
    { left: -120.25, top: 700.5, width: 1000.125, height: 33.75 },
  ])("strokeOutset undoes strokeInset for %o", (rect) => {
    expect(strokeOutset(strokeInset(rect))).toStrictEqual(rect);
  });

  it.each([
    { x: 0, y: 0, size: 400 },
    { x: -1600, y: 900, size: 70 },
    { x: 4800, y: -2700, size: 1000 },
    { x: 333, y: -451, size: 517 },
  ])("rectToPose inverts fullRect for %o", (pose) => {
    expect(rectToPose(fullRect(pose, stage.W, stage.H), stage.W, stage.H, noCrop)).toStrictEqual({
      ...pose,
      crop: noCrop,
    });
  });

  it.each([
    { x: 0, y: 0, size: 400, crop: { top: 4500, right: 4000, bottom: 0, left: 4000 } },
    { x: -700, y: 300, size: 900, crop: { top: 100, right: 9000, bottom: 17000, left: 12 } },
  ])("visibleRectToPose inverts visibleRect for %o", (pose) => {
    expect(visibleRectToPose(visibleRect(pose, stage.W, stage.H), stage.W, stage.H, pose.crop)).toStrictEqual(
      pose,
    );
  });

  it("rectToPose hands back a copy of the crop", () => {
    const crop = { top: 1, right: 2, bottom: 3, left: 4 };
    const pose = rectToPose({ left: 0, top: 0, width: 100, height: 50 }, 960, 540, crop);
    pose.crop.left = 99;
    expect(crop.left).toBe(4);
  });
});

describe("grid arguments", () => {
  const rect = { left: 288, top: 162, width: 400, height: 225 };

  it("rows default to columns", () => {
    expect(snapMovedRect(rect, 960, 540, 16)).toStrictEqual(snapMovedRect(rect, 960, 540, 16, 16));
    expect(snapResizedRect(rect, 960, 540, 16, ["right", "bottom"])).toStrictEqual(
      snapResizedRect(rect, 960, 540, 16, ["right", "bottom"], 16),
    );
  });

  it("takes the edge set as a Set as well as a list", () => {
    expect(snapResizedRect(rect, 960, 540, 16, new Set<Edge>(["right", "bottom"]))).toStrictEqual({
      left: 288,
      top: 162,
      width: 372,
      height: 209.25,
    });
  });
});
