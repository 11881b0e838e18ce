// What a layout's look adds to its picture: the border each box has on air (its colour and its
// width on every side, in the switcher's units) and where the art lies. Pure values, so the
// drawing only places them.

import type { BoxBorder, BoxRecord, SuperSourceBorder } from "./records.js";

export type Rgb = readonly [number, number, number];

/** Per-box widths travel as the wire's 0–65535 for 0.00–16.00, a SuperSource's as hundredths. */
const WIRE_WIDTH_MAX = 65535;
const HUNDREDTHS_MAX = 1600;

/** Widths on each side of a box's edge, in hundredths of the switcher's position unit. */
export interface Sides {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** A border as drawn: outside the box's edge by `outer`, inside it by `inner`, in one colour. */
export interface BorderBand {
  outer: Sides;
  inner: Sides;
  rgb: Rgb;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/**
 * The switcher's colour as 8-bit RGB. Its hue (tenths of a degree), saturation and luma
 * (thousandths) are the hue, saturation and lightness of HSL, as the protocol's colour
 * generators are read: luma 500 at full saturation is the pure hue, 1000 is white.
 */
export function hslToRgb(hue: number, saturation: number, luma: number): Rgb {
  const h = (((hue / 10) % 360) + 360) % 360;
  const s = clamp(saturation / 1000, 0, 1);
  const l = clamp(luma / 1000, 0, 1);
  const chroma = (1 - Math.abs(2 * l - 1)) * s;
  const second = chroma * (1 - Math.abs(((h / 60) % 2) - 1));
  const [r, g, b] =
    h < 60
      ? [chroma, second, 0]
      : h < 120
        ? [second, chroma, 0]
        : h < 180
          ? [0, chroma, second]
          : h < 240
            ? [0, second, chroma]
            : h < 300
              ? [second, 0, chroma]
              : [chroma, 0, second];
  const lift = l - chroma / 2;
  return [r, g, b].map((channel) => Math.round((channel + lift) * 255)) as unknown as Rgb;
}

function hundredths(wire: number): number {
  return (clamp(wire, 0, WIRE_WIDTH_MAX) * HUNDREDTHS_MAX) / WIRE_WIDTH_MAX;
}

function even(width: number): Sides {
  const value = clamp(width, 0, HUNDREDTHS_MAX);
  return { left: value, top: value, right: value, bottom: value };
}

function visible(band: BorderBand): BorderBand | undefined {
  const widths = [...Object.values(band.outer), ...Object.values(band.inner)];
  return widths.some((width) => width > 0) ? band : undefined;
}

function boxBand(border: BoxBorder): BorderBand {
  // The horizontal outer width is measured across the box's left and right sides, the
  // vertical one across its top and bottom.
  const horizontal = hundredths(border.outerWidthHorizontal);
  const vertical = hundredths(border.outerWidthVertical);
  return {
    outer: { left: horizontal, top: vertical, right: horizontal, bottom: vertical },
    inner: {
      left: hundredths(border.innerWidthLeft),
      top: hundredths(border.innerWidthTop),
      right: hundredths(border.innerWidthRight),
      bottom: hundredths(border.innerWidthBottom),
    },
    rgb: hslToRgb(border.hue, border.saturation, border.luma),
  };
}

/**
 * The border a box shows on air: its own where the switcher has one per box, otherwise the
 * SuperSource's, which outlines every box. None when it is off or has no width.
 */
export function borderBandOf(
  box: Pick<BoxRecord, "border">,
  superSourceBorder: SuperSourceBorder | null | undefined,
): BorderBand | undefined {
  if (box.border !== undefined) return box.border.enabled ? visible(boxBand(box.border)) : undefined;
  if (superSourceBorder === null || superSourceBorder === undefined || !superSourceBorder.enabled)
    return undefined;
  return visible({
    outer: even(superSourceBorder.outerWidth),
    inner: even(superSourceBorder.innerWidth),
    rgb: hslToRgb(superSourceBorder.hue, superSourceBorder.saturation, superSourceBorder.luma),
  });
}
