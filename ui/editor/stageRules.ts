// The stage's gesture rules, apart from the canvas that reports the gestures: which boxes a
// press hits, when a press is near a handle, how repeated clicks cycle through a stack, when a
// drag begins, where guides go, how a crop handle and the arrow keys change a box.
import {
  BOX_STROKE,
  HORIZONTAL_CROP_SCALE,
  STAGE_HEIGHT,
  STAGE_WIDTH,
  VERTICAL_CROP_SCALE,
  fullRect,
  nearestSnapEdge,
  round,
  snapToGrid,
  type BoxPose,
  type CanvasRect,
  type CropEdge,
  type Edge,
} from "./geometry";

export interface Point {
  x: number;
  y: number;
}

/** Pointer travel, in canvas pixels, at which a press on the selected box becomes a move. */
export const DRAG_THRESHOLD = 4;
/** Distance, in canvas pixels, from a corner or edge midpoint within which a press is for the handle. */
export const HANDLE_REACH = 18;
/** Tolerance within which a value counts as lying on a grid line. */
const ON_LINE = 0.001;

/** What a box object keeps of its geometry. */
export interface ObjectGeometry {
  left: number;
  top: number;
  width: number;
  height: number;
  scaleX: number;
  scaleY: number;
}

/** A box object's bounds: its stroke included, scaled, starting at its left and top. */
export function objectBounds(o: ObjectGeometry): CanvasRect {
  return {
    left: o.left,
    top: o.top,
    width: (o.width + BOX_STROKE) * o.scaleX,
    height: (o.height + BOX_STROKE) * o.scaleY,
  };
}

function contains(r: CanvasRect, p: Point): boolean {
  return p.x >= r.left && p.x <= r.left + r.width && p.y >= r.top && p.y <= r.top + r.height;
}

/** Indexes, ascending, of the enabled boxes whose bounds contain `p`. */
export function hitTest(boxes: readonly { enabled: boolean; bounds: CanvasRect }[], p: Point): number[] {
  const hits: number[] = [];
  boxes.forEach((box, index) => {
    if (box.enabled && contains(box.bounds, p)) hits.push(index);
  });
  return hits;
}

/** Whether `p` lies within reach of a corner or edge midpoint of the selected box's bounds (none: false). */
export function nearHandle(bounds: CanvasRect | null, p: Point): boolean {
  if (!bounds) return false;
  const cx = bounds.left + bounds.width / 2;
  const cy = bounds.top + bounds.height / 2;
  const hw = bounds.width / 2;
  const hh = bounds.height / 2;
  for (const x of [cx - hw, cx, cx + hw]) {
    for (const y of [cy - hh, cy, cy + hh]) {
      if (x === cx && y === cy) continue;
      if (Math.hypot(p.x - x, p.y - y) <= HANDLE_REACH) return true;
    }
  }
  return false;
}

/**
 * The box a click selects. Clicking the same stack again steps upwards through it and wraps;
 * a different stack starts at its lowest box. `hits` is not empty.
 */
export function cycleSelection(
  hits: readonly number[],
  lastHitKey: string | null,
  selected: number | null,
): { selected: number; key: string } {
  const key = hits.join(",");
  const first = hits[0] as number;
  if (key !== lastHitKey) return { selected: first, key };
  const current = selected ?? -1;
  return { selected: hits.find((index) => index > current) ?? first, key };
}

/** Whether the pointer has gone far enough from where it went down for a move to begin. */
export function dragBegins(start: Point, p: Point): boolean {
  return Math.hypot(p.x - start.x, p.y - start.y) >= DRAG_THRESHOLD;
}

function onLine(value: number, extent: number, count: number): boolean {
  return Math.abs(snapToGrid(value, extent, count) - value) < ON_LINE;
}

export interface GuideValues {
  xs: number[];
  ys: number[];
}

/** Guides for a moved rectangle: those of its edges that lie on grid lines. */
export function moveGuides(r: CanvasRect, columns: number, rows: number): GuideValues {
  return {
    xs: [r.left, r.left + r.width].filter((x) => onLine(x, STAGE_WIDTH, columns)),
    ys: [r.top, r.top + r.height].filter((y) => onLine(y, STAGE_HEIGHT, rows)),
  };
}

/** The edges a corner handle moves; edge handles only crop and move none. */
export function resizeEdgesOf(corner: string | undefined): Edge[] | null {
  switch (corner) {
    case "tl":
      return ["left", "top"];
    case "tr":
      return ["right", "top"];
    case "bl":
      return ["left", "bottom"];
    case "br":
      return ["right", "bottom"];
    default:
      return null;
  }
}

/**
 * Guides during a corner resize: where the moving edge nearest the grid will land, and which
 * fixed edges already sit on lines.
 */
export function scalingGuides(
  v: CanvasRect,
  edges: readonly Edge[],
  columns: number,
  rows: number,
): GuideValues {
  const s = nearestSnapEdge(v, STAGE_WIDTH, STAGE_HEIGHT, columns, [...edges], rows);
  const guides: GuideValues = { xs: [], ys: [] };
  const axis = (values: [Edge, number][], extent: number, count: number, out: number[]): void => {
    for (const [edge, value] of values) {
      if (s === edge) out.push(snapToGrid(value, extent, count));
      else if (!edges.includes(edge) && onLine(value, extent, count)) out.push(value);
    }
  };
  axis(
    [
      ["left", v.left],
      ["right", v.left + v.width],
    ],
    STAGE_WIDTH,
    columns,
    guides.xs,
  );
  axis(
    [
      ["top", v.top],
      ["bottom", v.top + v.height],
    ],
    STAGE_HEIGHT,
    rows,
    guides.ys,
  );
  return guides;
}

export interface CropMove {
  /** The selected pose with the moved side's crop set; the aspect lock is still to be applied. */
  pose: BoxPose;
  /** Where the guide goes: a vertical one for `ml`/`mr`, a horizontal one for `mt`/`mb`. */
  guides: GuideValues;
}

/**
 * A crop handle's pointer move to (px, py), already past the drag's first move. Returns null
 * when an uncropped edge is dragged outwards, which changes nothing.
 */
export function cropHandleMove(
  edge: CropEdge,
  pose: BoxPose,
  p: Point,
  snapX: (v: number) => number,
  snapY: (v: number) => number,
): CropMove | null {
  const r: BoxPose = { ...pose, crop: { ...pose.crop } };
  const f = fullRect(r, STAGE_WIDTH, STAGE_HEIGHT);
  const kx = HORIZONTAL_CROP_SCALE / f.width;
  const ky = VERTICAL_CROP_SCALE / f.height;
  const right = f.left + f.width;
  const bottom = f.top + f.height;
  if (
    (edge === "ml" && r.crop.left === 0 && p.x <= f.left) ||
    (edge === "mr" && r.crop.right === 0 && p.x >= right) ||
    (edge === "mt" && r.crop.top === 0 && p.y <= f.top) ||
    (edge === "mb" && r.crop.bottom === 0 && p.y >= bottom)
  ) {
    return null;
  }
  const c = { x: snapX(p.x), y: snapY(p.y) };
  const q = (v: number, m: number): number => Math.max(0, Math.min(m, round(v)));
  switch (edge) {
    case "ml":
      r.crop.left = q((c.x - f.left) * kx, HORIZONTAL_CROP_SCALE);
      return { pose: r, guides: { xs: [c.x], ys: [] } };
    case "mr":
      r.crop.right = q((right - c.x) * kx, HORIZONTAL_CROP_SCALE);
      return { pose: r, guides: { xs: [c.x], ys: [] } };
    case "mt":
      r.crop.top = q((c.y - f.top) * ky, VERTICAL_CROP_SCALE);
      return { pose: r, guides: { xs: [], ys: [c.y] } };
    case "mb":
      r.crop.bottom = q((bottom - c.y) * ky, VERTICAL_CROP_SCALE);
      return { pose: r, guides: { xs: [], ys: [c.y] } };
  }
}

/** Arrow key steps: across and down, in cells when snapping, else in pixels. */
export const ARROW_STEPS: Readonly<Record<string, readonly [number, number]>> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

/**
 * The visible rectangle after an arrow key. With snapping, both axes land on the grid even
 * when only one moves; without, the box moves by one pixel.
 */
export function nudgeRect(
  r: CanvasRect,
  step: readonly [number, number],
  snapping: boolean,
  columns: number,
  rows: number,
): CanvasRect {
  const [dx, dy] = step;
  if (!snapping) return { ...r, left: r.left + dx, top: r.top + dy };
  const cellWidth = STAGE_WIDTH / columns;
  const cellHeight = STAGE_HEIGHT / rows;
  return {
    ...r,
    left: snapToGrid(r.left, STAGE_WIDTH, columns) + dx * cellWidth,
    top: snapToGrid(r.top, STAGE_HEIGHT, rows) + dy * cellHeight,
  };
}

/** Grid line positions: x of the vertical lines and y of the horizontal ones, inside the stage. */
export function gridLines(columns: number, rows: number): GuideValues {
  const xs: number[] = [];
  const ys: number[] = [];
  const cellWidth = STAGE_WIDTH / columns;
  for (let i = 1; i <= columns - 1; i++) xs.push(i * cellWidth);
  const cellHeight = STAGE_HEIGHT / rows;
  for (let j = 1; j <= Math.trunc(rows - 1); j++) ys.push(j * cellHeight);
  return { xs, ys };
}
