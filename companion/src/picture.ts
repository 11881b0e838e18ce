// A preset's layout as a button's picture, drawn as the page draws its preset thumbnails: the
// switcher's 16:9 frame on the thumbnail's dark ground, and each enabled box (cropped, in box
// order, so later boxes lie over earlier ones) as a lightly filled rectangle outlined in its
// box's colour. Pixels that a rectangle's edge only partly covers get that share of its colour.

import type { BoxRecord } from "./records.js";

/** Switcher units from the centre to the output's right and top edges. */
const HALF_WIDTH = 1600;
const HALF_HEIGHT = 900;
/** `size` is a scale in thousandths; crops are shares of the full box in these units. */
const FULL_SIZE = 1000;
const HORIZONTAL_CROP_SCALE = 32000;
const VERTICAL_CROP_SCALE = 18000;

export type Rgb = readonly [number, number, number];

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

function grow(span: Span, by: number): Span {
  return { left: span.left - by, top: span.top - by, right: span.right + by, bottom: span.bottom + by };
}

/** Draws the enabled boxes of a layout on the output's frame, sized for a width × height button. */
export function drawLayout(boxes: readonly BoxRecord[], width: number, height: number): Picture {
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
  for (const box of boxes) {
    if (!box.enabled) continue;
    const rgb = BOX_COLOURS[box.id] ?? BOX_COLOURS[0]!;
    const rect = visibleRect(box, frame.width, frame.height);
    const span = {
      left: frame.left + rect.left,
      top: frame.top + rect.top,
      right: frame.left + rect.left + rect.width,
      bottom: frame.top + rect.top + rect.height,
    };
    // The outline is centred on the rectangle's edge, as an SVG stroke is.
    const outer = clip(grow(span, stroke / 2), frameSpan);
    if (outer === undefined) continue;
    const inner =
      rect.width > stroke && rect.height > stroke ? clip(grow(span, -stroke / 2), frameSpan) : undefined;
    const fill = clip(span, frameSpan);
    for (let y = Math.floor(outer.top); y < Math.ceil(outer.bottom); y++) {
      for (let x = Math.floor(outer.left); x < Math.ceil(outer.right); x++) {
        paint(x, y, rgb, FILL_OPACITY * coverage(fill, x, y));
        paint(x, y, rgb, coverage(outer, x, y) - coverage(inner, x, y));
      }
    }
  }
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
