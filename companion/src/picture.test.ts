import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { decodePng, pixelAt } from "../test/png.js";
import {
  ART_COLOUR,
  ART_OPACITY,
  BACKGROUND,
  BOX_COLOURS,
  drawLayout,
  FILL_OPACITY,
  frameRect,
  fullRect,
  visibleRect,
} from "./picture.js";
import { encodePng } from "./png.js";
import type { BoxBorder, BoxRecord } from "./records.js";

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
    const picture = decodePng(encodePng(drawLayout({ boxes: quadrants }, 160, 90)));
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
    const picture = decodePng(encodePng(drawLayout({ boxes: [box(0, { size: 300 })] }, 72, 72)));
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
    const picture = decodePng(encodePng(drawLayout({ boxes: layout }, 160, 90)));
    expect(pixelAt(picture, 70, 45)).toEqual([...BACKGROUND, 255]);
    expect(pixelAt(picture, 100, 45)).toEqual(opaque(blend(BOX_COLOURS[0]!, FILL_OPACITY)));
    expect(pixelAt(picture, 40, 22)).toEqual([...BACKGROUND, 255]);
    expect(pixelAt(picture, 150, 67)).toEqual(opaque(blend(BOX_COLOURS[2]!, FILL_OPACITY)));
  });

  it("lays a later box over an earlier one", () => {
    const picture = decodePng(
      encodePng(drawLayout({ boxes: [box(0, { size: 600 }), box(1, { size: 300 })] }, 160, 90)),
    );
    const under = blend(BOX_COLOURS[0]!, FILL_OPACITY);
    expect(pixelAt(picture, 80, 45)).toEqual(opaque(blend(BOX_COLOURS[1]!, FILL_OPACITY, under)));
  });
});

describe("drawLayout with the look", () => {
  // A 320 × 180 picture is all frame, 0.1 px to a hundredth; the box is 160 × 90 px from (80, 45).
  const centred = box(0, { size: 500 });
  const red = { hue: 0, saturation: 1000, luma: 500 };
  const RED = [255, 0, 0, 255];
  const draw = (layout: Parameters<typeof drawLayout>[0]) =>
    decodePng(encodePng(drawLayout(layout, 320, 180)));
  const fill = opaque(blend(BOX_COLOURS[0]!, FILL_OPACITY));

  it("draws the SuperSource's border outside and inside the box's edge instead of its outline", () => {
    // 1.00 outside (70 to 80 px) and 0.50 inside (80 to 85 px), where the 8 px outline ran from 76 to 84.
    const picture = draw({
      boxes: [centred],
      border: { enabled: true, outerWidth: 100, innerWidth: 50, ...red },
    });
    expect(pixelAt(picture, 69, 90), "the ground beyond it").toEqual([...BACKGROUND, 255]);
    expect(pixelAt(picture, 72, 90), "outside the edge").toEqual(RED);
    expect(pixelAt(picture, 83, 90), "inside the edge").toEqual(RED);
    expect(pixelAt(picture, 86, 90), "the box within").toEqual(fill);
    expect(pixelAt(picture, 160, 40), "above the box").toEqual(RED);
  });

  it("draws a box's own border with its widths on each side, and outlines a box whose border is off", () => {
    const own: BoxBorder = {
      enabled: true,
      // 2.00 across the left and right sides (20 px), none above and below.
      outerWidthHorizontal: 8192,
      outerWidthVertical: 0,
      innerWidthLeft: 0,
      innerWidthRight: 0,
      innerWidthTop: 0,
      innerWidthBottom: 0,
      ...red,
    };
    const off = box(1, { x: 1200, y: 600, size: 200, border: { ...own, enabled: false } });
    const picture = draw({ boxes: [{ ...centred, border: own }, off] });
    expect(pixelAt(picture, 62, 90), "left of the box").toEqual(RED);
    expect(pixelAt(picture, 245, 90), "right of the box").toEqual(RED);
    expect(pixelAt(picture, 160, 42), "above the box").toEqual([...BACKGROUND, 255]);
    // The second box spans 64 × 36 px from (248, 12); its outline runs 4 px either side of its edge.
    expect(pixelAt(picture, 250, 30)).toEqual([...BOX_COLOURS[1]!, 255]);
  });

  // Stripes of the art's hatching run through the frame's top left pixel and the box's centre
  // (160, 80); the pixel at (10, 0) lies between two stripes.
  it("hatches the ground behind the boxes with background art, and leaves the boxes clear of it", () => {
    const picture = draw({ boxes: [centred], art: { placement: "background" } });
    expect(pixelAt(picture, 0, 0), "a stripe").toEqual(opaque(blend(ART_COLOUR, ART_OPACITY)));
    expect(pixelAt(picture, 10, 0), "between stripes").toEqual([...BACKGROUND, 255]);
    expect(pixelAt(picture, 160, 80), "a stripe behind the box").toEqual(fill);
  });

  it("hatches over the boxes with foreground art", () => {
    const picture = draw({ boxes: [centred], art: { placement: "foreground" } });
    const boxFill = blend(BOX_COLOURS[0]!, FILL_OPACITY);
    expect(pixelAt(picture, 160, 80), "a stripe over the box").toEqual(
      opaque(blend(ART_COLOUR, ART_OPACITY, boxFill)),
    );
    expect(pixelAt(picture, 170, 80), "the box between stripes").toEqual(fill);
  });
});
