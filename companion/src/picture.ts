// A preset's layout as a button's picture, drawn as the page draws its preset thumbnails: the
// switcher's 16:9 frame on the thumbnail's dark ground, and each enabled box (cropped, in box
// order, so later boxes lie over earlier ones) as a lightly filled rectangle outlined in its
// box's colour. Where the preset carries its look, a box with a border on air shows that border
// in its colour and width instead of the outline, and the art is a hatched layer behind the
// boxes or over them. Pixels that a shape's edge only partly covers get that share of its colour.

import { borderBandOf, type BorderBand, type Rgb, type Sides } from "./look.js";
import type { BoxRecord, PresetSummary } from "./records.js";

/** Switcher units from the centre to the output's right and top edges. */
const HALF_WIDTH = 1600;
const HALF_HEIGHT = 900;
/** `size` is a scale in thousandths; crops are shares of the full box in these units. */
const FULL_SIZE = 1000;
const HORIZONTAL_CROP_SCALE = 32000;
const VERTICAL_CROP_SCALE = 18000;

export type { Rgb } from "./look.js";

/** The page's thumbnail colours (ui/presets/presets.css): the ground and boxes one to four. */
export const BACKGROUND: Rgb = [0x0c, 0x15, 0x1d];
export const BOX_COLOURS: readonly Rgb[] = [
  [0x8b, 0x5e, 0x3c],
  [0xc9, 0x5a, 0x5a],
  [0xd9, 0x8f, 0x3d],
  [0xd7, 0xb9, 0x4b],
];
export const FILL_OPACITY = 0.18;
/** The page outlines boxes 2 px wide on a thumbnail about 80 px wide; a button keeps that share. */
const STROKE_SHARE = 2 / 80;
/**
 * Border widths are hundredths of the unit the switcher places boxes in (16.00 from the output's
 * centre to its side, as `x` counts), so the output is 3200 of them wide.
 */
const OUTPUT_WIDTH_HUNDREDTHS = 3200;
/** The art layer: light diagonal hatching, so that it reads as a layer and not as a box. */
export const ART_COLOUR: Rgb = [0xe8, 0xec, 0xf0];
export const ART_OPACITY = 0.35;
/** Stripes across the frame's width, and the share of each period a stripe covers. */
const HATCH_STRIPES = 16;
const HATCH_SHARE = 1 / 3;
/** Samples a side per pixel for the hatching's slanted edges. */
const HATCH_SAMPLES = 4;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** The uncropped box on a W × H picture of the output. */
export function fullRect(box: Pick<BoxRecord, "x" | "y" | "size">, W: number, H: number): Rect {
  const width = (W * box.size) / FULL_SIZE;
  const height = (H * box.size) / FULL_SIZE;
  return {
    left: W / 2 + (box.x / HALF_WIDTH) * (W / 2) - width / 2,
    top: H / 2 - (box.y / HALF_HEIGHT) * (H / 2) - height / 2,
    width,
    height,
  };
}

/** The cropped (visible) box on a W × H picture of the output; never narrower or lower than 1 px. */
export function visibleRect(box: Omit<BoxRecord, "id" | "enabled" | "source">, W: number, H: number): Rect {
  const full = fullRect(box, W, H);
  const left = clamp(box.cropLeft / HORIZONTAL_CROP_SCALE, 0, 1);
  const right = clamp(box.cropRight / HORIZONTAL_CROP_SCALE, 0, 1);
  const top = clamp(box.cropTop / VERTICAL_CROP_SCALE, 0, 1);
  const bottom = clamp(box.cropBottom / VERTICAL_CROP_SCALE, 0, 1);
  return {
    left: full.left + full.width * left,
    top: full.top + full.height * top,
    width: Math.max(1, full.width * (1 - left - right)),
    height: Math.max(1, full.height * (1 - top - bottom)),
  };
}

/** The largest 16:9 frame in whole pixels that fits the picture, centred in it. */
export function frameRect(width: number, height: number): Rect {
  const frameWidth = width * 9 <= height * 16 ? width : Math.round((height * 16) / 9);
  const frameHeight = width * 9 <= height * 16 ? Math.round((width * 9) / 16) : height;
  return {
    left: Math.floor((width - frameWidth) / 2),
    top: Math.floor((height - frameHeight) / 2),
    width: frameWidth,
    height: frameHeight,
  };
}

/** An RGBA picture, 8 bits a channel, row by row from the top. */
export interface Picture {
  width: number;
  height: number;
  rgba: Uint8Array;
}

/** What a picture shows of a layout: its boxes and, when the preset carries it, its look. */
export type Layout = Pick<PresetSummary, "boxes" | "art" | "border">;

interface Span {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function overlap(low: number, high: number, from: number, to: number): number {
  return Math.max(0, Math.min(high, to) - Math.max(low, from));
}

/** The share of pixel (x, y) that a span covers. */
function coverage(span: Span | undefined, x: number, y: number): number {
  if (span === undefined) return 0;
  return overlap(span.left, span.right, x, x + 1) * overlap(span.top, span.bottom, y, y + 1);
}

function clip(span: Span, frame: Span): Span | undefined {
  const clipped = {
    left: Math.max(span.left, frame.left),
    top: Math.max(span.top, frame.top),
    right: Math.min(span.right, frame.right),
    bottom: Math.min(span.bottom, frame.bottom),
  };
  return clipped.left < clipped.right && clipped.top < clipped.bottom ? clipped : undefined;
}

/** The span moved outwards by `by` on each side (inwards where it is negative). */
function grow(span: Span, by: Sides): Span {
  return {
    left: span.left - by.left,
    top: span.top - by.top,
    right: span.right + by.right,
    bottom: span.bottom + by.bottom,
  };
}

function even(by: number): Sides {
  return { left: by, top: by, right: by, bottom: by };
}

function scaled(sides: Sides, factor: number): Sides {
  return {
    left: sides.left * factor,
    top: sides.top * factor,
    right: sides.right * factor,
    bottom: sides.bottom * factor,
  };
}

/** The inside of a ring: none when its edges meet or cross, so the ring fills the span. */
function inside(span: Span, by: Sides): Span | undefined {
  const shrunk = grow(span, scaled(by, -1));
  return shrunk.left < shrunk.right && shrunk.top < shrunk.bottom ? shrunk : undefined;
}

/** How a box is drawn: its light fill in its colour, and a ring (its border on air, or else its outline). */
interface BoxShape {
  rgb: Rgb;
  fill: Span | undefined;
  ring: { outer: Span; inner: Span | undefined; rgb: Rgb } | undefined;
  /** Everything the box covers, for the art that lies behind it. */
  extent: Span | undefined;
}

function boxShape(
  box: BoxRecord,
  band: BorderBand | undefined,
  frame: Rect,
  frameSpan: Span,
  stroke: number,
): BoxShape {
  const rect = visibleRect(box, frame.width, frame.height);
  const span = {
    left: frame.left + rect.left,
    top: frame.top + rect.top,
    right: frame.left + rect.left + rect.width,
    bottom: frame.top + rect.top + rect.height,
  };
  const fill = clip(span, frameSpan);
  const rgb = BOX_COLOURS[box.id] ?? BOX_COLOURS[0]!;
  if (band !== undefined) {
    // The border lies outside the box's edge by its outer widths and over the picture by its
    // inner ones, as the switcher draws it.
    const pixels = frame.width / OUTPUT_WIDTH_HUNDREDTHS;
    const outer = clip(grow(span, scaled(band.outer, pixels)), frameSpan);
    const innerEdge = inside(span, scaled(band.inner, pixels));
    const ring =
      outer === undefined
        ? undefined
        : { outer, inner: innerEdge && clip(innerEdge, frameSpan), rgb: band.rgb };
    return { rgb, fill, ring, extent: outer };
  }
  // The outline is centred on the rectangle's edge, as an SVG stroke is.
  const outer = clip(grow(span, even(stroke / 2)), frameSpan);
  const inner = inside(span, even(stroke / 2));
  const ring = outer === undefined ? undefined : { outer, inner: inner && clip(inner, frameSpan), rgb };
  return { rgb, fill, ring, extent: fill };
}

/** The share of pixel (x, y) that the art's hatching covers, its stripes slanting up to the right. */
function hatching(frame: Rect, x: number, y: number): number {
  const period = frame.width / HATCH_STRIPES;
  let hits = 0;
  for (let row = 0; row < HATCH_SAMPLES; row++) {
    for (let column = 0; column < HATCH_SAMPLES; column++) {
      const along =
        x + (column + 0.5) / HATCH_SAMPLES - frame.left + (y + (row + 0.5) / HATCH_SAMPLES - frame.top);
      if (along - Math.floor(along / period) * period < period * HATCH_SHARE) hits++;
    }
  }
  return hits / (HATCH_SAMPLES * HATCH_SAMPLES);
}

/** Draws a layout's enabled boxes and its look on the output's frame, on a width × height picture. */
export function drawLayout(layout: Layout, width: number, height: number): Picture {
  const frame = frameRect(width, height);
  const frameSpan = {
    left: frame.left,
    top: frame.top,
    right: frame.left + frame.width,
    bottom: frame.top + frame.height,
  };
  // Colours in floating point while drawing; outside the frame the picture is transparent, so
  // the button's own colour (which the on-air feedback sets) shows around it.
  const colour = new Float64Array(width * height * 3);
  for (let y = frame.top; y < frameSpan.bottom; y++) {
    for (let x = frame.left; x < frameSpan.right; x++) colour.set(BACKGROUND, (y * width + x) * 3);
  }
  const stroke = Math.max(1, frame.width * STROKE_SHARE);
  const paint = (x: number, y: number, rgb: Rgb, alpha: number) => {
    if (alpha <= 0) return;
    const at = (y * width + x) * 3;
    for (let channel = 0; channel < 3; channel++) {
      colour[at + channel] = colour[at + channel]! * (1 - alpha) + rgb[channel]! * alpha;
    }
  };
  const shapes = layout.boxes
    .filter((box) => box.enabled)
    .map((box) => boxShape(box, borderBandOf(box, layout.border), frame, frameSpan, stroke));
  const paintArt = (behind: boolean) => {
    for (let y = frame.top; y < frameSpan.bottom; y++) {
      for (let x = frame.left; x < frameSpan.right; x++) {
        // Behind the boxes, the art shows only where no box (with its border) covers it.
        const covered = behind ? Math.max(0, ...shapes.map((shape) => coverage(shape.extent, x, y))) : 0;
        paint(x, y, ART_COLOUR, ART_OPACITY * hatching(frame, x, y) * (1 - covered));
      }
    }
  };
  if (layout.art?.placement === "background") paintArt(true);
  for (const shape of shapes) {
    const region = shape.ring?.outer ?? shape.fill;
    if (region === undefined) continue;
    for (let y = Math.floor(region.top); y < Math.ceil(region.bottom); y++) {
      for (let x = Math.floor(region.left); x < Math.ceil(region.right); x++) {
        paint(x, y, shape.rgb, FILL_OPACITY * coverage(shape.fill, x, y));
        if (shape.ring !== undefined) {
          paint(x, y, shape.ring.rgb, coverage(shape.ring.outer, x, y) - coverage(shape.ring.inner, x, y));
        }
      }
    }
  }
  if (layout.art?.placement === "foreground") paintArt(false);
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const pixel = y * width + x;
      const inside = x >= frame.left && x < frameSpan.right && y >= frame.top && y < frameSpan.bottom;
      for (let channel = 0; channel < 3; channel++)
        rgba[pixel * 4 + channel] = Math.round(colour[pixel * 3 + channel]!);
      rgba[pixel * 4 + 3] = inside ? 255 : 0;
    }
  }
  return { width, height, rgba };
}
