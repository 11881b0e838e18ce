// The fabric objects the stage is made of: the box rectangles with their labels, the snap guides
// and the grid lines, and the conversions between a box object and its visible rectangle.
import { FabricText, Line, Rect, type FabricObject } from "fabric/es";
import { STAGE_HEIGHT, STAGE_WIDTH, strokeInset, strokeOutset, type CanvasRect } from "../geometry";
import { objectBounds, type Point } from "../stageRules";

const BOX_COLOURS: readonly (readonly [string, string])[] = [
  ["rgba(139, 94, 60, 0.18)", "rgb(139, 94, 60)"],
  ["rgba(201, 90, 90, 0.18)", "rgb(201, 90, 90)"],
  ["rgba(217, 143, 61, 0.18)", "rgb(217, 143, 61)"],
  ["rgba(215, 185, 75, 0.18)", "rgb(215, 185, 75)"],
];
const LABEL_FONT = "ui-monospace, SFMono-Regular, Menlo, monospace";
/** How far a box's own label sits above its centre, and its source label below. */
export const BOX_LABEL_RISE = 12;
export const SOURCE_LABEL_DROP = 14;

const inert = { selectable: false, evented: false } as const;

/** A box object's visible rectangle: the stroke's outer edge of its scaled geometry. */
export function objectVisibleRect(o: FabricObject): CanvasRect {
  return strokeOutset({
    left: o.left,
    top: o.top,
    width: o.width * o.scaleX,
    height: o.height * o.scaleY,
  });
}

/** Puts a box object at visible rectangle `v`, unscaled, with its handles where it now is. */
export function setObjectRect(o: FabricObject, v: CanvasRect): void {
  const r = strokeInset(v);
  // Every box is put in place on every crop step and preview frame, and most have not moved; working
  // out a box's handles again costs more than the rest of the step. fabric sets them itself after
  // each of its own changes, so a box already at `v` has them where they belong.
  const unchanged =
    o.left === r.left &&
    o.top === r.top &&
    o.width === r.width &&
    o.height === r.height &&
    o.scaleX === 1 &&
    o.scaleY === 1;
  if (unchanged) return;
  o.set({ left: r.left, top: r.top, width: r.width, height: r.height, scaleX: 1, scaleY: 1 });
  // Only the selected box's handles are drawn and found, and fabric works a box's handles out again
  // when it selects it; for the others their corners do, which finding a box under the pointer uses.
  // A preview moves all four boxes on every frame, and their handles were most of its garbage.
  if (o.canvas?.getActiveObject() === o) o.setCoords();
  else o.aCoords = o.calcACoords();
}

export function centreOf(o: FabricObject): Point {
  const b = objectBounds(o);
  return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
}

/**
 * Box `index` at visible rectangle `v`. The canvas never moves it (the stage does) and it starts
 * out of reach until it is selected; its edge handles are the crop handles' to replace.
 */
export function createBoxObject(index: number, v: CanvasRect): Rect {
  const [fill, stroke] = BOX_COLOURS[index] as readonly [string, string];
  const box = new Rect({
    ...strokeInset(v),
    originX: "left",
    originY: "top",
    fill,
    stroke,
    strokeWidth: 3,
    cornerColor: "#fbbf24",
    cornerStrokeColor: "#172033",
    cornerSize: 13,
    transparentCorners: false,
    borderColor: "#fbbf24",
    lockRotation: true,
    lockMovementX: true,
    lockMovementY: true,
    lockScalingFlip: true,
    selectable: false,
    evented: false,
    objectCaching: false,
  });
  box.setControlVisible("mtr", false);
  return box;
}

/** "Box n", centred on `c`. */
export function createBoxLabel(index: number, c: Point): FabricText {
  return new FabricText(`Box ${index + 1}`, {
    ...inert,
    left: c.x,
    top: c.y,
    originX: "center",
    originY: "center",
    fontFamily: LABEL_FONT,
    fontSize: 24,
    fontWeight: "bold",
    fill: "#f8fafc",
  });
}

/** The box's input, centred `SOURCE_LABEL_DROP` below `c`. */
export function createSourceLabel(text: string, c: Point): FabricText {
  return new FabricText(text, {
    ...inert,
    left: c.x,
    top: c.y + SOURCE_LABEL_DROP,
    originX: "center",
    originY: "center",
    fontFamily: LABEL_FONT,
    fontSize: 14,
    fill: "#9db1c0",
  });
}

/** A hidden dashed guide across the stage: guides 0 and 1 are vertical, 2 and 3 horizontal. */
export function createGuide(index: number): Line {
  const vertical = index < 2;
  return new Line(vertical ? [0, 0, 0, STAGE_HEIGHT] : [0, 0, STAGE_WIDTH, 0], {
    ...inert,
    stroke: "#fbbf24",
    strokeWidth: 1,
    strokeDashArray: [6, 4],
    visible: false,
    objectCaching: false,
  });
}

/** Grid lines at the given vertical x and horizontal y positions. */
export function createGridLines(xs: readonly number[], ys: readonly number[]): Line[] {
  const style = { ...inert, stroke: "#1c3341", strokeWidth: 1, objectCaching: false };
  return [
    ...xs.map((x) => new Line([x, 0, x, STAGE_HEIGHT], style)),
    ...ys.map((y) => new Line([0, y, STAGE_WIDTH, y], style)),
  ];
}
