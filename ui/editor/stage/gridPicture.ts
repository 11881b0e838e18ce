// The grid as one object of the stage: its lines are drawn once, over the stage's background, into a
// picture of their own, which every render of the stage copies. Stroking thirty-odd lines on every render was more than half of
// the cost of a render of the still stage, and a drag renders once per frame.
import { FabricObject, type Line } from "fabric/es";
import { STAGE_HEIGHT, STAGE_WIDTH } from "../geometry";

export class GridPicture extends FabricObject {
  private picture: HTMLCanvasElement | null = null;
  /** Device pixels per stage pixel of the picture drawn; 0 before the first. */
  private density = 0;

  constructor(
    readonly lines: readonly Line[],
    private readonly background: string,
  ) {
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
      // The picture is this object's cache; fabric's would be a second copy of it.
      objectCaching: false,
    });
  }

  override _render(ctx: CanvasRenderingContext2D): void {
    // The picture has as many pixels as the canvas draws (its retina scaling), so copying it
    // changes none; a window moved to a screen of another density gets a new one.
    const m = ctx.getTransform();
    const density = Math.hypot(m.a, m.b);
    if (!this.picture || density !== this.density) this.draw(density);
    if (this.picture)
      ctx.drawImage(this.picture, -STAGE_WIDTH / 2, -STAGE_HEIGHT / 2, STAGE_WIDTH, STAGE_HEIGHT);
  }

  private draw(density: number): void {
    const picture = document.createElement("canvas");
    picture.width = Math.round(STAGE_WIDTH * density);
    picture.height = Math.round(STAGE_HEIGHT * density);
    const ctx = picture.getContext("2d");
    if (!ctx) return;
    ctx.scale(density, density);
    // The lines draw themselves onto the stage's own background, last to first as they lay on the
    // stage, so every pixel, where they cross included, is the one they drew there.
    ctx.fillStyle = this.background;
    ctx.fillRect(0, 0, STAGE_WIDTH, STAGE_HEIGHT);
    for (const line of [...this.lines].reverse()) line.render(ctx);
    this.picture = picture;
    this.density = density;
  }
}
