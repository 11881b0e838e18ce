import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { decodePng, pixelAt } from "../test/png.js";
import {
  BACKGROUND,
  BOX_COLOURS,
  drawLayout,
  FILL_OPACITY,
  frameRect,
  fullRect,
  visibleRect,
} from "./picture.js";
import { encodePng } from "./png.js";
import type { BoxRecord } from "./records.js";

interface GeometryCase {
  op: string;
  name: string;
  args: {
    pose: {
      x: number;
      y: number;
      size: number;
      crop: { top: number; right: number; bottom: number; left: number };
    };
    W: number;
    H: number;
  };
  expected: unknown;
}

// The page's worked cases: the picture must put boxes exactly where the page's thumbnails do.
const vectors = (
  JSON.parse(readFileSync(new URL("../../testdata/geometry.json", import.meta.url), "utf8")) as {
    cases: GeometryCase[];
  }
).cases.filter((entry) => entry.op === "fullRect" || entry.op === "visibleRect");

function box(id: number, fields: Partial<BoxRecord>): BoxRecord {
  const base = { enabled: true, source: 1, x: 0, y: 0, size: 500, cropTop: 0, cropRight: 0, cropBottom: 0 };
  return { id, ...base, cropLeft: 0, ...fields };
}

/** `colour` laid over `under` with that opacity, unrounded. */
function blend(colour: readonly number[], alpha: number, under: readonly number[] = BACKGROUND): number[] {
  return [0, 1, 2].map((channel) => under[channel]! * (1 - alpha) + colour[channel]! * alpha);
}

function opaque(colour: readonly number[]): number[] {
  return [...colour.map((channel) => Math.round(channel)), 255];
}

describe("the page's geometry", () => {
  it("has worked cases to check", () => expect(vectors.length).toBeGreaterThanOrEqual(4));

  it.each(vectors.map((entry) => [`${entry.op}: ${entry.name}`, entry] as const))("%s", (_name, entry) => {
    const { pose, W, H } = entry.args;
    const record = {
      x: pose.x,
      y: pose.y,
      size: pose.size,
      cropTop: pose.crop.top,
      cropRight: pose.crop.right,
      cropBottom: pose.crop.bottom,
      cropLeft: pose.crop.left,
    };
    const rect = entry.op === "fullRect" ? fullRect(record, W, H) : visibleRect(record, W, H);
    expect(rect).toEqual(entry.expected);
  });
});

describe("the page's thumbnail style", () => {
  const css = readFileSync(new URL("../../ui/presets/presets.css", import.meta.url), "utf8");
  const rule = (selector: string) => {
    const at = css.indexOf(`${selector} {`);
    return at < 0 ? "" : css.slice(at, css.indexOf("}", at));
  };
  const hex = (colour: readonly number[]) =>
    `#${colour.map((channel) => channel.toString(16).padStart(2, "0")).join("")}`;

  it.each(["one", "two", "three", "four"].map((name, index) => [name, index] as const))(
    "box %s has the page's colour",
    (name, index) => {
      expect(rule(`.preset-thumbnail-box.box-${name}`)).toContain(`fill: ${hex(BOX_COLOURS[index]!)};`);
    },
  );

  it("has the page's ground and fill opacity", () => {
    expect(rule(".preset-thumbnail-button")).toContain(`background: ${hex(BACKGROUND)};`);
    expect(rule(".preset-thumbnail-box")).toContain(`fill-opacity: ${FILL_OPACITY};`);
  });
});

describe("frameRect", () => {
  it.each([
    ["a square button letterboxes", 72, 72, { left: 0, top: 15, width: 72, height: 41 }],
    ["a button under a top bar", 72, 58, { left: 0, top: 8, width: 72, height: 41 }],
    ["a wide button pillarboxes", 200, 72, { left: 36, top: 0, width: 128, height: 72 }],
    ["exactly 16:9", 160, 90, { left: 0, top: 0, width: 160, height: 90 }],
  ])("%s", (_name, width, height, expected) => {
    expect(frameRect(width, height)).toEqual(expected);
  });
});

describe("drawLayout", () => {
  // Four quarter-size boxes, one in each quadrant of a 160 × 90 picture.
  const quadrants = [
    box(0, { x: -800, y: 450 }),
    box(1, { x: 800, y: 450 }),
    box(2, { x: -800, y: -450 }),
    box(3, { x: 800, y: -450 }),
  ];

  it("fills each box lightly in its colour and outlines it, on the page's ground", () => {
    const picture = decodePng(encodePng(drawLayout(quadrants, 160, 90)));
    expect(picture.width).toBe(160);
    expect(picture.height).toBe(90);
    const centres = [
      [40, 22],
      [120, 22],
      [40, 67],
      [120, 67],
    ];
    for (const [index, [x, y]] of centres.entries()) {
      expect(pixelAt(picture, x!, y!)).toEqual(opaque(blend(BOX_COLOURS[index]!, FILL_OPACITY)));
    }
    // The outline is 4 px wide on a 160 px frame, centred on the edge: the box's left edge is at 0.
    expect(pixelAt(picture, 1, 22)).toEqual([...BOX_COLOURS[0]!, 255]);
    expect(pixelAt(picture, 81, 80)).toEqual([...BOX_COLOURS[3]!, 255]);
  });

  it("leaves the ground at the corners and transparency outside the frame", () => {
    const picture = decodePng(encodePng(drawLayout([box(0, { size: 300 })], 72, 72)));
    expect(pixelAt(picture, 0, 15)).toEqual([...BACKGROUND, 255]);
    expect(pixelAt(picture, 71, 55)).toEqual([...BACKGROUND, 255]);
    expect(pixelAt(picture, 0, 14)[3]).toBe(0);
    expect(pixelAt(picture, 71, 56)[3]).toBe(0);
  });

  it("shows only the cropped part, skips disabled boxes and clips boxes at the frame", () => {
    const layout = [
      // Its left half cropped away: the visible part spans x 80 to 120 of 160.
      box(0, { size: 500, cropLeft: 16000 }),
      box(1, { enabled: false, x: -800, y: 450 }),
      // Centred on the frame's right edge: only its left half is drawn.
      box(2, { x: 1600, y: -450 }),
    ];
    const picture = decodePng(encodePng(drawLayout(layout, 160, 90)));
    expect(pixelAt(picture, 70, 45)).toEqual([...BACKGROUND, 255]);
    expect(pixelAt(picture, 100, 45)).toEqual(opaque(blend(BOX_COLOURS[0]!, FILL_OPACITY)));
    expect(pixelAt(picture, 40, 22)).toEqual([...BACKGROUND, 255]);
    expect(pixelAt(picture, 150, 67)).toEqual(opaque(blend(BOX_COLOURS[2]!, FILL_OPACITY)));
  });

  it("lays a later box over an earlier one", () => {
    const picture = decodePng(encodePng(drawLayout([box(0, { size: 600 }), box(1, { size: 300 })], 160, 90)));
    const under = blend(BOX_COLOURS[0]!, FILL_OPACITY);
    expect(pixelAt(picture, 80, 45)).toEqual(opaque(blend(BOX_COLOURS[1]!, FILL_OPACITY, under)));
  });
});
