// Where a border is drawn: the widths on each side of a box's edge and the colour, as the switcher
// draws it and as the Companion module's pictures show it (companion/src/look.ts), so that the stage,
// the thumbnails and the buttons agree. Softness and bevel are not drawn.
import type { CanvasRect } from "./geometry";
import { BOX_BORDER_WIDTH_MAX, type BoxBorder, type SuperSourceBorder } from "./look";
import { hslToRgb, type Rgb } from "./lookColour";

/**
 * Border widths are hundredths of the unit the switcher places boxes in (16.00 from the output's
 * centre to its side, as `x` counts), so the output is 3200 of them wide.
 */
export const OUTPUT_WIDTH_HUNDREDTHS = 3200;
/** A box border's wire width at its widest, 16.00, in hundredths. */
const BOX_WIDTH_HUNDREDTHS = 1600;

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

/** The band between two rectangles; `inner` is null where the inner edges meet, so the band fills the box. */
export interface Ring {
  outer: CanvasRect;
  inner: CanvasRect | null;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** A box border's wire width (0 to 65535) in hundredths (0 to 1600). */
export function boxWidthHundredths(wire: number): number {
  return (clamp(wire, 0, BOX_BORDER_WIDTH_MAX) * BOX_WIDTH_HUNDREDTHS) / BOX_BORDER_WIDTH_MAX;
}

function even(width: number): Sides {
  const value = clamp(width, 0, BOX_WIDTH_HUNDREDTHS);
  return { left: value, top: value, right: value, bottom: value };
}

function visible(band: BorderBand): BorderBand | undefined {
  const widths = [...Object.values(band.outer), ...Object.values(band.inner)];
  return widths.some((width) => width > 0) ? band : undefined;
}

/**
 * The border a box shows: its own where the switcher has one per box (the horizontal outer width
 * across its left and right sides, the vertical one across its top and bottom), otherwise the
 * SuperSource's, which outlines every box. None when it is off or has no width.
 */
export function borderBandOf(
  boxBorder: BoxBorder | null | undefined,
  superSourceBorder: SuperSourceBorder | null | undefined,
): BorderBand | undefined {
  if (boxBorder !== null && boxBorder !== undefined) {
    if (!boxBorder.enabled) return undefined;
    const horizontal = boxWidthHundredths(boxBorder.outerWidthHorizontal);
    const vertical = boxWidthHundredths(boxBorder.outerWidthVertical);
    return visible({
      outer: { left: horizontal, top: vertical, right: horizontal, bottom: vertical },
      inner: {
        left: boxWidthHundredths(boxBorder.innerWidthLeft),
        top: boxWidthHundredths(boxBorder.innerWidthTop),
        right: boxWidthHundredths(boxBorder.innerWidthRight),
        bottom: boxWidthHundredths(boxBorder.innerWidthBottom),
      },
      rgb: hslToRgb(boxBorder.hue, boxBorder.saturation, boxBorder.luma),
    });
  }
  if (superSourceBorder === null || superSourceBorder === undefined || !superSourceBorder.enabled)
    return undefined;
  return visible({
    outer: even(superSourceBorder.outerWidth),
    inner: even(superSourceBorder.innerWidth),
    rgb: hslToRgb(superSourceBorder.hue, superSourceBorder.saturation, superSourceBorder.luma),
  });
}

/**
 * The ring a band draws around a box's visible rectangle on a picture `width` pixels wide: the outer
 * widths lie outside the box's edge, the inner ones over the box.
 */
export function borderRing(box: CanvasRect, band: BorderBand, width: number): Ring {
  const pixels = width / OUTPUT_WIDTH_HUNDREDTHS;
  const { outer, inner } = band;
  const outside = {
    left: box.left - outer.left * pixels,
    top: box.top - outer.top * pixels,
    width: box.width + (outer.left + outer.right) * pixels,
    height: box.height + (outer.top + outer.bottom) * pixels,
  };
  const inside = {
    left: box.left + inner.left * pixels,
    top: box.top + inner.top * pixels,
    width: box.width - (inner.left + inner.right) * pixels,
    height: box.height - (inner.top + inner.bottom) * pixels,
  };
  return { outer: outside, inner: inside.width > 0 && inside.height > 0 ? inside : null };
}

/**
 * The ring box `t` of a layout shows around its visible rectangle on a picture `width` pixels wide,
 * with its colour; null when the box shows no border.
 */
export function boxRing(
  look: { border: SuperSourceBorder | null; boxBorders: readonly (BoxBorder | null)[] },
  t: number,
  box: CanvasRect,
  width: number,
): { ring: Ring; rgb: Rgb } | null {
  const band = borderBandOf(look.boxBorders[t], look.border);
  return band === undefined ? null : { ring: borderRing(box, band, width), rgb: band.rgb };
}

/**
 * The edge of box `t`'s border that an outline of it follows: its outer edge, or, for a border with
 * no width outside the box, its inner one; null when the box shows no border.
 */
export function borderEdge(
  look: { border: SuperSourceBorder | null; boxBorders: readonly (BoxBorder | null)[] },
  t: number,
  box: CanvasRect,
  width: number,
): CanvasRect | null {
  const shown = boxRing(look, t, box, width);
  if (shown === null) return null;
  const { outer, inner } = shown.ring;
  return outer.width > box.width || outer.height > box.height ? outer : inner;
}

/** The art layer's name on a picture: its fill's name and where it lies. */
export function artLayerLabel(placement: "background" | "foreground", fillName: string): string {
  return `Art: ${fillName}, ${placement === "background" ? "behind" : "over"} the boxes`;
}
