import { describe, expect, it } from "vitest";
import type { PoseGeometry } from "./geometry";
import { cropLayout, handleCrop, keepVisibleWidth, resolutionText, segmentDrag } from "./cropEditor";

const geometry = (over: Partial<PoseGeometry> = {}): PoseGeometry => ({
  x: 0,
  y: 0,
  size: 400,
  crop: { top: 0, right: 0, bottom: 0, left: 0 },
  ...over,
});

describe("cropLayout", () => {
  it("places the segment and the handles at the middle of its edges", () => {
    expect(cropLayout({ left: 8000, right: 0, top: 4500, bottom: 9000 })).toEqual({
      segment: { left: 25, right: 0, top: 25, bottom: 50 },
      top: { top: 25, left: 62.5 },
      bottom: { bottom: 50, left: 62.5 },
      left: { left: 25, top: 37.5 },
      right: { right: 0, top: 37.5 },
    });
  });
  it("clamps crops beyond their scale to the frame", () => {
    const layout = cropLayout({ left: 40000, right: 0, top: -5, bottom: 0 });
    expect(layout.segment.left).toBe(100);
    expect(layout.segment.top).toBe(0);
  });
});

describe("handleCrop", () => {
  const frame = { left: 100, top: 50, width: 160, height: 90 };
  it.each([
    ["ml", 140, 0, 8000],
    ["mr", 140, 0, 24000],
    ["mt", 0, 72.5, 4500],
    ["mb", 0, 72.5, 13500],
    ["ml", 50, 0, 0], // outside the frame clamps
    ["mr", 50, 0, 32000],
  ] as const)("%s at (%s, %s) gives %s", (edge, x, y, value) => {
    expect(handleCrop(edge, frame, x, y)).toBe(value);
  });
});

describe("segmentDrag", () => {
  const frame = { left: 0, top: 0, width: 160, height: 90 };
  const start = { x: 80, y: 45, poseX: 0, poseY: 0, crop: { left: 4000, right: 4000, top: 0, bottom: 4500 } };
  it.each([
    // to the right by 10 px = 2000 units; x compensates by size × dx / 10000
    [90, 45, { left: 6000, right: 2000, top: 0, bottom: 4500 }, -80, 0],
    // beyond the right crop, the shift stops at it
    [150, 45, { left: 8000, right: 0, top: 0, bottom: 4500 }, -160, 0],
    // down by 45 px would be 9000, limited by the bottom crop
    [80, 90, { left: 4000, right: 4000, top: 4500, bottom: 0 }, 0, 180],
    // up is limited by the top crop of 0
    [80, 0, { left: 4000, right: 4000, top: 0, bottom: 4500 }, 0, 0],
  ])("to (%s, %s)", (x, y, crop, poseX, poseY) => {
    expect(segmentDrag(start, 400, frame, x, y)).toEqual({ crop, x: poseX, y: poseY });
  });
});

describe("keepVisibleWidth", () => {
  it("grows a box whose top was cropped under a 16:9 lock to keep its width and centre", () => {
    const previous = geometry();
    const current = geometry({ crop: { left: 4000, right: 4000, top: 4500, bottom: 0 } });
    keepVisibleWidth(previous, current);
    expect(current).toEqual({
      x: 0,
      y: 120,
      size: 533,
      crop: { left: 4000, right: 4000, top: 4500, bottom: 0 },
    });
  });
  it("keeps a side crop's visible centre", () => {
    const previous = geometry({ x: 100, y: -50 });
    const current = geometry({ x: 100, y: -50, crop: { left: 8000, right: 0, top: 0, bottom: 0 } });
    keepVisibleWidth(previous, current);
    expect(current.size).toBe(533);
    expect(current.x).toBe(-113);
    expect(current.y).toBe(-50);
  });
  it("stops at the largest size", () => {
    const current = geometry({ size: 900, crop: { left: 16000, right: 0, top: 0, bottom: 0 } });
    keepVisibleWidth(geometry({ size: 900 }), current);
    expect(current.size).toBe(1000);
  });
});

describe("resolutionText", () => {
  it.each([
    [{ left: 0, right: 0, top: 0, bottom: 0 }, 3840, 2160, "3840 x 2160"],
    [{ left: 4000, right: 4000, top: 0, bottom: 0 }, 3840, 2160, "2880 x 2160"],
    [{ left: 4000, right: 4000, top: 0, bottom: 0 }, 1920, 1080, "1440 x 1080"],
    [{ left: 7000, right: 7000, top: 0, bottom: 0 }, 3840, 2160, "2160 x 2160"],
    // crops past the scale leave one pixel
    [{ left: 30000, right: 30000, top: 18000, bottom: 0 }, 1920, 1080, "1 x 1"],
  ])("%o of %s x %s is %s", (crop, width, height, text) => {
    expect(resolutionText(crop, width, height)).toBe(text);
  });
});
