// The look on the stage: each box's border as a ring in its colour, drawn under its box, and the art
// as a named, hatched layer behind the boxes or over them. Both are pictures the stage draws and
// never hits, so the pointer reaches the boxes through them.
import { FabricObject } from "fabric/es";
import { STAGE_HEIGHT, STAGE_WIDTH, type CanvasRect } from "../geometry";
import { rgbHex, type Rgb } from "../lookColour";
import type { Ring } from "../lookGeometry";

/** The source labels' size: the stage is drawn at half its size in a small window. */
const LABEL_FONT = "14px ui-monospace, SFMono-Regular, Menlo, monospace";
/**
 * The art's hatching, as the Companion module draws it: light stripes slanting up to the right,
 * fainter here, where they cross the whole stage and the grid under it.
 */
const HATCH_COLOUR = "rgba(232, 236, 240, 0.22)";
const HATCH_STRIPES = 16;
const HATCH_SHARE = 1 / 3;
const LABEL_COLOUR = "#e8ecf0";
const LABEL_GROUND = "rgba(12, 21, 29, 0.85)";

/** An object over the whole stage that the pointer passes through and that draws itself. */
abstract class StagePicture extends FabricObject {
  constructor() {
    super({
      left: 0,
      top: 0,
      width: STAGE_WIDTH,
      height: STAGE_HEIGHT,
      originX: "left",
      originY: "top",
      strokeWidth: 0,
      selectable: false,
      evented: false,
      objectCaching: false,
      visible: false,
    });
  }

  override _render(ctx: CanvasRenderingContext2D): void {
    // fabric draws an object from its centre; the picture's coordinates are the stage's.
    ctx.save();
    ctx.translate(-STAGE_WIDTH / 2, -STAGE_HEIGHT / 2);
    this.draw(ctx);
    ctx.restore();
  }

  protected abstract draw(ctx: CanvasRenderingContext2D): void;
}

function sameRect(a: CanvasRect | null, b: CanvasRect | null): boolean {
  if (a === null || b === null) return a === b;
  return a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;
}

/** One box's border: the band between the ring's outer and inner rectangles, filled in its colour. */
export class BorderRing extends StagePicture {
  ring: Ring | null = null;
  colour = "";

  /** Draws `ring` in `rgb`, or nothing for null; answers whether anything changed. */
  place(ring: Ring | null, rgb: Rgb | null): boolean {
    const colour = rgb === null ? "" : rgbHex(rgb);
    const shown = ring !== null && rgb !== null;
    if (
      shown === this.visible &&
      colour === this.colour &&
      sameRect(ring?.outer ?? null, this.ring?.outer ?? null) &&
      sameRect(ring?.inner ?? null, this.ring?.inner ?? null)
    )
      return false;
    this.ring = shown ? ring : null;
    this.colour = colour;
    this.set({ visible: shown });
    return true;
  }

  protected draw(ctx: CanvasRenderingContext2D): void {
    const ring = this.ring;
    if (ring === null) return;
    ctx.beginPath();
    ctx.rect(ring.outer.left, ring.outer.top, ring.outer.width, ring.outer.height);
    if (ring.inner) ctx.rect(ring.inner.left, ring.inner.top, ring.inner.width, ring.inner.height);
    ctx.fillStyle = this.colour;
    ctx.fill("evenodd");
  }
}

/**
 * The art as a layer over the whole output: hatched, with its name in the top left corner. Behind
 * the boxes it leaves out what each box covers with its border, as the switcher's picture does; the
 * hatching is drawn into a picture of its own, where those parts can be cut out without cutting into
 * the stage under it, and drawn again only when they move.
 */
export class ArtLayer extends StagePicture {
  label = "";
  private holes: readonly CanvasRect[] = [];
  private picture: HTMLCanvasElement | null = null;
  /** What the picture was drawn for: its density and its holes. */
  private drawnFor = "";

  /** Shows the layer named `label`, or hides it for null; answers whether anything changed. */
  show(label: string | null): boolean {
    const shown = label !== null;
    if (shown === this.visible && (label ?? "") === this.label) return false;
    this.label = label ?? "";
    this.set({ visible: shown });
    return true;
  }

  /** Leaves `holes` (the boxes it lies behind) out of the hatching; none for art over the boxes. */
  cutOut(holes: readonly CanvasRect[]): void {
    this.holes = holes;
  }

  protected draw(ctx: CanvasRenderingContext2D): void {
    const m = ctx.getTransform();
    const density = Math.hypot(m.a, m.b);
    const key = JSON.stringify([density, this.holes]);
    if (!this.picture || key !== this.drawnFor) {
      this.picture = hatching(density, this.holes, this.picture);
      this.drawnFor = key;
    }
    if (this.picture) ctx.drawImage(this.picture, 0, 0, STAGE_WIDTH, STAGE_HEIGHT);
    ctx.font = LABEL_FONT;
    const width = ctx.measureText(this.label).width;
    ctx.fillStyle = LABEL_GROUND;
    ctx.fillRect(6, 6, width + 12, 24);
    ctx.fillStyle = LABEL_COLOUR;
    ctx.textBaseline = "middle";
    ctx.fillText(this.label, 12, 18);
  }
}

/** The art's hatching at `density` device pixels a stage pixel, with `holes` left out; null without a 2D context. */
function hatching(
  density: number,
  holes: readonly CanvasRect[],
  reuse: HTMLCanvasElement | null,
): HTMLCanvasElement | null {
  const picture = reuse ?? document.createElement("canvas");
  picture.width = Math.round(STAGE_WIDTH * density);
  picture.height = Math.round(STAGE_HEIGHT * density);
  const ctx = picture.getContext("2d");
  if (!ctx) return null;
  ctx.scale(density, density);
  const period = STAGE_WIDTH / HATCH_STRIPES;
  const stripe = period * HATCH_SHARE;
  ctx.beginPath();
  // Each stripe runs from the bottom edge up to the right at 45°, far enough to cross the stage.
  for (let start = -STAGE_HEIGHT; start < STAGE_WIDTH; start += period) {
    ctx.moveTo(start, STAGE_HEIGHT);
    ctx.lineTo(start + stripe, STAGE_HEIGHT);
    ctx.lineTo(start + stripe + STAGE_HEIGHT, 0);
    ctx.lineTo(start + STAGE_HEIGHT, 0);
    ctx.closePath();
  }
  ctx.fillStyle = HATCH_COLOUR;
  ctx.fill();
  // An opaque fill takes the hatching out of the holes whole.
  ctx.globalCompositeOperation = "destination-out";
  ctx.fillStyle = "#000";
  for (const hole of holes) ctx.fillRect(hole.left, hole.top, hole.width, hole.height);
  return picture;
}
