import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { defaultDocument } from "./document";
import { type BoxPose, type BoxRecord, poseFromRecord } from "./geometry";
import {
  type BoxMotionSettings,
  type BoxTransition,
  PREVIEW_HOLD_MS,
  ease,
  offScreenPose,
  playbackBox,
  playbackPlan,
  previewFrame,
  previewPlan,
} from "./motion";

type PoseFields = Omit<BoxRecord, "id">;

interface MotionVector {
  name: string;
  from: PoseFields[];
  to: PoseFields[];
  motion: {
    masterDurationMs: number;
    boxes: (BoxTransition & { delayMs: number; durationMs: number; cutPoint: number })[];
  };
  samples: {
    t: number;
    preview?: {
      overall: number;
      done: boolean;
      boxes: (Omit<PoseFields, "enabled"> & { shown: boolean; opacity: number })[];
    };
  }[];
}

// Shared with the daemon's tests: a sample's t counts from the end of the preview's hold, where
// the switcher's motion starts, so both sides are checked at the same moments of the motion.
const vectors = (
  JSON.parse(readFileSync(new URL("../../testdata/motion-frames.json", import.meta.url), "utf8")) as {
    cases: MotionVector[];
  }
).cases;

function pose(x: number, y: number, size: number, crop: Partial<BoxPose["crop"]> = {}): BoxPose {
  return { enabled: true, source: 1, x, y, size, crop: { top: 0, right: 0, bottom: 0, left: 0, ...crop } };
}

const STAY: BoxTransition = {
  easing: "ease-in-out-cubic",
  sourceTransition: "cut-midpoint",
  entryBehavior: "nearest-edge",
  exitBehavior: "nearest-edge",
  entryScaleFromZero: false,
  exitScaleToZero: false,
};

describe("ease", () => {
  it.each([
    ["ease-in-out-cubic", 0.25, 0.0625],
    ["ease-in-out-cubic", 0.5, 0.5],
    ["ease-in-out-cubic", 0.75, 0.9375],
    ["ease-in-out-quadratic", 0.25, 0.125],
    ["ease-in-out-quartic", 0.25, 0.03125],
    ["ease-in-out-quintic", 0.25, 0.015625],
    ["ease-in-out-quintic", 0.75, 0.984375],
    ["linear", 0.3, 0.3],
    // Unknown easings ease as cubic.
    ["bounce", 0.25, 0.0625],
    ["", 0.75, 0.9375],
    // Every curve ends exactly, so a finished box lands on its target.
    ["ease-in-out-quadratic", 1, 1],
    ["ease-in-out-cubic", 1, 1],
    ["ease-in-out-quartic", 1, 1],
    ["ease-in-out-quintic", 1, 1],
    ["ease-in-out-quintic", 0, 0],
  ])("%s at %f gives %f", (easing, p, expected) => {
    expect(ease(p, easing)).toBe(expected);
  });
});

describe("offScreenPose", () => {
  const centred = pose(0, 0, 400);
  const rightLow = pose(1000, -200, 300);
  it.each([
    // A centre of exactly 0 goes up (and right).
    ["default pose", centred, "nearest-edge", false, 0, 1260, 400],
    ["default pose", centred, "nearest-centre", false, 0, 1260, 400],
    ["default pose", centred, "nearest-corner", false, 2240, 1260, 400],
    ["default pose", centred, "left", false, -2240, 0, 400],
    ["right and low", rightLow, "nearest-edge", false, 2080, -200, 300],
    ["right and low", rightLow, "nearest-corner", false, 2080, -1170, 300],
    ["right and low", rightLow, "nearest-centre", false, 2080, 0, 300],
    ["right and low", rightLow, "nearest-edge", true, 2080, -200, 70],
    ["right and low", rightLow, "top-left", false, -2080, 1170, 300],
    ["right and low", rightLow, "top-centre", false, 0, 1170, 300],
    ["right and low", rightLow, "top-right", false, 2080, 1170, 300],
    ["right and low", rightLow, "bottom-left", false, -2080, -1170, 300],
    ["right and low", rightLow, "bottom-centre", false, 0, -1170, 300],
    ["right and low", rightLow, "bottom-right", false, 2080, -1170, 300],
    ["right and low", rightLow, "left-centre", false, -2080, 0, 300],
    ["right and low", rightLow, "right-centre", false, 2080, 0, 300],
    ["right and low", rightLow, "right", false, 2080, -200, 300],
    ["right and low", rightLow, "top", false, 1000, 1170, 300],
    ["right and low", rightLow, "bottom", false, 1000, -1170, 300],
    ["right and low", rightLow, "sideways", true, 1000, -200, 70],
    ["right and low", rightLow, "toString", false, 1000, -200, 300],
    // The right crop puts the visible centre at x -300: the crop decides the side.
    ["cropped to the left", pose(100, 0, 400, { right: 20000 }), "nearest-edge", false, -2240, 0, 400],
    ["size 333", pose(-10, -5, 333), "nearest-corner", false, -1600 * 1.333, -900 * 1.333, 333],
  ])("%s, %s (scale %s) goes to %f, %f at size %i", (_name, from, behavior, scale, x, y, size) => {
    const result = offScreenPose(from, behavior, scale);
    expect(result).toEqual({ ...from, x, y, size });
    expect(result.crop).not.toBe(from.crop);
  });
});

describe("playbackPlan", () => {
  const off = { ...pose(0, 0, 400), enabled: false };
  const settings = (start: number, end: number): BoxMotionSettings => ({ ...STAY, start, end });

  it.each([
    [1000, 0.25, 0.75, 250, 500],
    [1000, 0.333, 0.5, 333, 167],
    [1000, 0.6, 0.4, 600, 0],
    [2000, 0, 1, 0, 2000],
    // A master duration that cannot play gives a preview that ends at the end of the hold.
    [-500, 0.5, 1, 0, 0],
    [Number.NaN, 0.5, 1, 0, 0],
  ])("master %f, start %f, end %f: delay %f, duration %f", (T, start, end, delayMs, durationMs) => {
    const plan = playbackPlan([pose(0, 0, 400)], [pose(100, 0, 400)], [settings(start, end)], T);
    expect(plan.boxes[0]?.delayMs).toBeCloseTo(delayMs, 9);
    expect(plan.boxes[0]?.durationMs).toBeCloseTo(durationMs, 9);
  });

  it.each([
    ["enters along its entry path", off, pose(800, 450, 500), pose(2400, 450, 70), pose(800, 450, 500), null],
    [
      "leaves along its exit path",
      pose(-800, 0, 400),
      off,
      pose(-800, 0, 400),
      { ...pose(-2240, 0, 70), enabled: false },
      null,
    ],
    [
      "moves straight",
      pose(-800, 0, 400),
      pose(800, 0, 400),
      pose(-800, 0, 400),
      pose(800, 0, 400),
      "hide-cut",
    ],
    ["stays off", off, off, off, off, "hide-cut"],
  ])("a box that %s", (_name, start, target, from, to, sourceTransition) => {
    const box = playbackBox(
      start,
      target,
      { delayMs: 0, durationMs: 1000 },
      {
        ...STAY,
        sourceTransition: "hide-cut",
        entryBehavior: "right",
        exitBehavior: "left",
        entryScaleFromZero: true,
        exitScaleToZero: true,
      },
    );
    expect(box.from).toEqual(from);
    expect(box.to).toEqual(to);
    expect(box.sourceTransition).toBe(sourceTransition);
  });

  it("reads each box's settings from the editor document", () => {
    const doc = defaultDocument();
    doc.transitionDurationMs = 2000;
    doc.transitionStarts[2] = 0.25;
    doc.transitionEnds[2] = 0.5;
    doc.transitionEasings[2] = "linear";
    doc.sourceTransitions[2] = "hide-cut";
    doc.entryBehaviors[2] = "top";
    doc.exitBehaviors[2] = "bottom";
    doc.entryScaleFromZero[2] = true;
    doc.exitScaleToZero[2] = true;
    const plan = previewPlan(doc, doc.poses);
    expect(plan.masterDurationMs).toBe(2000);
    expect(plan.boxes[2]).toMatchObject({
      delayMs: 500,
      durationMs: 500,
      easing: "linear",
      sourceTransition: "hide-cut",
      entryBehavior: "top",
      exitBehavior: "bottom",
      entryScaleFromZero: true,
      exitScaleToZero: true,
    });
    expect(plan.boxes[1]).toMatchObject({ delayMs: 0, durationMs: 2000, easing: "ease-in-out-cubic" });
  });

  it("takes a copy of the editor's pose when the switcher has no such box", () => {
    const plan = playbackPlan([], [pose(5, 6, 400)], [settings(0, 1)], 1000);
    expect(plan.boxes[0]?.from).toEqual(pose(5, 6, 400));
  });
});

describe("previewFrame against the shared motion vectors", () => {
  const rows = vectors.flatMap((recall) =>
    recall.samples
      .filter((sample) => sample.preview !== undefined)
      .map((sample) => [recall.name, sample.t, recall, sample] as const),
  );
  it.each(rows)("%s, %i ms into the motion", (_name, t, recall, sample) => {
    const starts = recall.from.map((record) => poseFromRecord({ id: 0, ...record }));
    const targets = recall.to.map((record) => poseFromRecord({ id: 0, ...record }));
    const plan = {
      masterDurationMs: recall.motion.masterDurationMs,
      boxes: targets.map((target, n) => {
        const box = recall.motion.boxes[n]!;
        return playbackBox(starts[n]!, target, box, box);
      }),
    };
    const frame = previewFrame(
      plan,
      starts,
      targets.map((target) => target.enabled),
      PREVIEW_HOLD_MS + t,
    );
    const expected = sample.preview!;
    expect({ overall: frame.overall, done: frame.done }).toEqual({
      overall: expected.overall,
      done: expected.done,
    });
    expect(frame.holding).toBe(t < 0);
    frame.boxes.forEach((box, n) => {
      const want = expected.boxes[n]!;
      const { source, x, y, size, crop } = box.pose;
      expect({ shown: box.shown, opacity: box.opacity, source, x, y, size, crop }, `box ${n}`).toEqual({
        shown: want.shown,
        opacity: want.opacity,
        source: want.source,
        x: want.x,
        y: want.y,
        size: want.size,
        crop: { top: want.cropTop, right: want.cropRight, bottom: want.cropBottom, left: want.cropLeft },
      });
    });
  });
});

describe("previewFrame", () => {
  it("shows a box the editor switches on during the preview", () => {
    const off = { ...pose(0, 0, 400), enabled: false };
    const plan = playbackPlan([off], [off], [{ ...STAY, start: 0, end: 1 }], 1000);
    expect(previewFrame(plan, [off], [false], 500).boxes[0]?.shown).toBe(false);
    expect(previewFrame(plan, [off], [true], 500).boxes[0]).toMatchObject({ shown: true, opacity: 1 });
    // During the hold only the switcher decides.
    expect(previewFrame(plan, [off], [true], 100).boxes[0]).toMatchObject({ shown: false, opacity: 0.3 });
  });

  it("ends at the first frame at or after the hold plus the master duration", () => {
    const plan = playbackPlan([pose(0, 0, 400)], [pose(800, 0, 400)], [{ ...STAY, start: 0, end: 2 }], 1000);
    expect(previewFrame(plan, [pose(0, 0, 400)], [true], 1149.9).done).toBe(false);
    const last = previewFrame(plan, [pose(0, 0, 400)], [true], 1150);
    expect(last.done).toBe(true);
    // The box's window runs to 2000 ms: the preview cuts it off half-way.
    expect(last.boxes[0]?.pose.x).toBe(400);
  });
});
