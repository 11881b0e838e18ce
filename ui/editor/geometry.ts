// SuperSource units and the pure mappings between switcher units and canvas rectangles.
// Every function here is deterministic: the same arguments give the same bits, so the
// daemon's C++ port can be checked against the vectors in testdata/geometry.json.
import type { Art, BoxBorder, SuperSourceBorder } from "./look";

/** Crop of one box: `left`/`right` in 1/32000 of the uncropped width, `top`/`bottom` in 1/18000 of its height. */
export interface Crop {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

/** The editor's record of one box, in switcher units (x, y centre of the uncropped box, y up). */
export interface BoxPose {
  enabled: boolean;
  source: number;
  x: number;
  y: number;
  size: number;
  crop: Crop;
}

/** Position, size and crop of a box without its `enabled` and `source`. */
export type PoseGeometry = Pick<BoxPose, "x" | "y" | "size" | "crop">;

/** The wire form of one box, fields in this order. */
export interface BoxRecord {
  id: number;
  enabled: boolean;
  source: number;
  x: number;
  y: number;
  size: number;
  cropTop: number;
  cropRight: number;
  cropBottom: number;
  cropLeft: number;
  /** The box's own border, on switchers with one per box; a layout may leave it out. */
  border?: BoxBorder;
}

/**
 * The `superSource` of presets, recalls and the switcher's state: the SuperSource's id, the boxes in
 * box order and the look. A layout may leave `art` and `border` out; the state has `border` null
 * where the switcher has no border of its own.
 */
export interface SuperSourceRecord {
  id: number;
  boxes: BoxRecord[];
  art?: Art;
  border?: SuperSourceBorder | null;
}

/** A rectangle in canvas pixels, origin top-left, y down. */
export interface CanvasRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Edge = "left" | "right" | "top" | "bottom";

/** The edge handle that changed a crop: middle left, right, top or bottom. */
export type CropEdge = "ml" | "mr" | "mt" | "mb";

export const HALF_WIDTH = 1600;
export const HALF_HEIGHT = 900;
export const X_LIMIT = 4800;
export const Y_LIMIT = 2700;
export const MIN_SIZE = 70;
export const FULL_SIZE = 1000;
export const HORIZONTAL_CROP_SCALE = 32000;
export const VERTICAL_CROP_SCALE = 18000;
export const STAGE_WIDTH = 960;
export const STAGE_HEIGHT = 540;
/** Stroke width of a drawn box, in canvas pixels. */
export const BOX_STROKE = 3;

/**
 * Nearest integer, halves towards positive infinity: round(2.5) = 3, round(-2.5) = -2.
 * Math.round has exactly this rule (and, unlike floor(v + 0.5), no error just below a half);
 * adding 0 turns its -0 into 0 so that results compare and serialise as plain zero.
 */
export function round(value: number): number {
  return Math.round(value) + 0;
}

/** min(max(value, lo), hi). */
export function clamp(value: number, lo: number, hi: number): number {
  return Math.min(Math.max(value, lo), hi);
}

/** Canvas rectangle of the uncropped box on a W × H canvas. */
export function fullRect(pose: Pick<BoxPose, "x" | "y" | "size">, W: number, H: number): CanvasRect {
  const k = pose.size / 1000;
  const width = W * k;
  const height = H * k;
  return {
    left: W / 2 + (pose.x / HALF_WIDTH) * (W / 2) - width / 2,
    top: H / 2 - (pose.y / HALF_HEIGHT) * (H / 2) - height / 2,
    width,
    height,
  };
}

interface CropShares {
  fl: number;
  fr: number;
  ft: number;
  fb: number;
}

function cropShares(crop: Crop): CropShares {
  return {
    fl: clamp(crop.left / HORIZONTAL_CROP_SCALE, 0, 1),
    fr: clamp(crop.right / HORIZONTAL_CROP_SCALE, 0, 1),
    ft: clamp(crop.top / VERTICAL_CROP_SCALE, 0, 1),
    fb: clamp(crop.bottom / VERTICAL_CROP_SCALE, 0, 1),
  };
}

/** Canvas rectangle of the cropped (visible) box; never narrower or lower than 1 px. */
export function visibleRect(pose: PoseGeometry, W: number, H: number): CanvasRect {
  const r = fullRect(pose, W, H);
  const { fl, fr, ft, fb } = cropShares(pose.crop);
  return {
    left: r.left + r.width * fl,
    top: r.top + r.height * ft,
    width: Math.max(1, r.width * (1 - fl - fr)),
    height: Math.max(1, r.height * (1 - ft - fb)),
  };
}

/** Inverse of `fullRect` within the limits; only the width decides the size. Returns a copy of `crop`. */
export function rectToPose(rect: CanvasRect, W: number, H: number, crop: Crop): PoseGeometry {
  const size = clamp(round((rect.width / W) * 1000), MIN_SIZE, FULL_SIZE);
  const x = clamp(round(((rect.left + rect.width / 2 - W / 2) / (W / 2)) * HALF_WIDTH), -X_LIMIT, X_LIMIT);
  const y = clamp(round(-((rect.top + rect.height / 2 - H / 2) / (H / 2)) * HALF_HEIGHT), -Y_LIMIT, Y_LIMIT);
  return { x, y, size, crop: { ...crop } };
}

/** Pose whose visible rectangle under `crop` is `visible`. */
export function visibleRectToPose(visible: CanvasRect, W: number, H: number, crop: Crop): PoseGeometry {
  const { fl, fr, ft, fb } = cropShares(crop);
  // The floor keeps a crop that removes the whole width from dividing by zero.
  const cw = visible.width / Math.max(0.0001, 1 - fl - fr);
  const ch = visible.height / Math.max(0.0001, 1 - ft - fb);
  return rectToPose(
    { left: visible.left - cw * fl, top: visible.top - ch * ft, width: cw, height: ch },
    W,
    H,
    crop,
  );
}

/** Centre of the visible area in switcher units, unrounded. */
export function visibleCentre(pose: PoseGeometry): { x: number; y: number } {
  // The uncropped box is 3.2 × size units wide and 1.8 × size units high.
  return {
    x: pose.x + ((pose.crop.left - pose.crop.right) * pose.size) / 20000,
    y: pose.y + ((pose.crop.bottom - pose.crop.top) * pose.size) / 20000,
  };
}

/** Aspect of the visible area as width : 9, the width to two decimals (16:9 gives 16, 4:3 gives 12). */
export function visibleAspect(pose: PoseGeometry): { width: number; height: number } {
  const v = visibleRect(pose, STAGE_WIDTH, STAGE_HEIGHT);
  return { width: round((v.width / v.height) * 900) / 100, height: 9 };
}

/** Geometry of a stroked rectangle object whose outer bounds are `r`. */
export function strokeInset(r: CanvasRect): CanvasRect {
  return {
    left: r.left + BOX_STROKE / 2,
    top: r.top + BOX_STROKE / 2,
    width: Math.max(1, r.width - BOX_STROKE),
    height: Math.max(1, r.height - BOX_STROKE),
  };
}

/** Outer bounds of a stroked rectangle object of geometry `r` (scales already applied). */
export function strokeOutset(r: CanvasRect): CanvasRect {
  return {
    left: r.left - BOX_STROKE / 2,
    top: r.top - BOX_STROKE / 2,
    width: r.width + BOX_STROKE,
    height: r.height + BOX_STROKE,
  };
}

/** `value` moved onto the nearest line of a grid of `count` cells over `extent`; `count` may be fractional. */
export function snapToGrid(value: number, extent: number, count: number): number {
  const cell = extent / count;
  return round(value / cell) * cell;
}

/** Shift that puts the nearer of two edges on the grid; a tie goes to the first edge. */
function nearerEdgeShift(start: number, end: number, extent: number, count: number): number {
  const dA = snapToGrid(start, extent, count) - start;
  const dB = snapToGrid(end, extent, count) - end;
  return Math.abs(dA) <= Math.abs(dB) ? dA : dB;
}

/** `rect` moved so that its nearer edge on each axis lies on a grid line; size unchanged. */
export function snapMovedRect(
  rect: CanvasRect,
  W: number,
  H: number,
  columns: number,
  rows: number = columns,
): CanvasRect {
  return {
    left: rect.left + nearerEdgeShift(rect.left, rect.left + rect.width, W, columns),
    top: rect.top + nearerEdgeShift(rect.top, rect.top + rect.height, H, rows),
    width: rect.width,
    height: rect.height,
  };
}

/** The edge of `edges` nearest to a grid line; ties go to the earlier of left, right, top, bottom. */
export function nearestSnapEdge(
  rect: CanvasRect,
  W: number,
  H: number,
  columns: number,
  edges: ReadonlySet<Edge> | readonly Edge[],
  rows: number = columns,
): Edge {
  const has = edgeTest(edges);
  const candidates: [Edge, number, number, number][] = [
    ["left", rect.left, W, columns],
    ["right", rect.left + rect.width, W, columns],
    ["top", rect.top, H, rows],
    ["bottom", rect.top + rect.height, H, rows],
  ];
  let best: Edge | undefined;
  let bestDistance = Infinity;
  for (const [edge, value, extent, count] of candidates) {
    if (!has(edge)) continue;
    const distance = Math.abs(snapToGrid(value, extent, count) - value);
    if (best === undefined || distance < bestDistance) {
      best = edge;
      bestDistance = distance;
    }
  }
  // Callers always pass at least one edge; "left" keeps the result total.
  return best ?? "left";
}

/**
 * `rect` after a resize of `edges` with its nearest moving edge put on the grid. For a corner the
 * opposite corner stays and the aspect is kept, so the other moving edge usually ends off the grid.
 */
export function snapResizedRect(
  rect: CanvasRect,
  W: number,
  H: number,
  columns: number,
  edges: ReadonlySet<Edge> | readonly Edge[],
  rows: number = columns,
): CanvasRect {
  const has = edgeTest(edges);
  const e = nearestSnapEdge(rect, W, H, columns, edges, rows);
  const L = e === "left" ? snapToGrid(rect.left, W, columns) : rect.left;
  const T = e === "top" ? snapToGrid(rect.top, H, rows) : rect.top;
  const R = e === "right" ? snapToGrid(rect.left + rect.width, W, columns) : rect.left + rect.width;
  const B = e === "bottom" ? snapToGrid(rect.top + rect.height, H, rows) : rect.top + rect.height;
  const aspect = rect.width / rect.height;
  const horizontal = e === "left" || e === "right";
  if (horizontal && (has("top") || has("bottom"))) {
    const width = Math.max(1, R - L);
    const height = width / aspect;
    return { left: L, top: has("top") ? B - height : T, width, height };
  }
  if (!horizontal && (has("left") || has("right"))) {
    const height = Math.max(1, B - T);
    const width = height * aspect;
    return { left: has("left") ? R - width : L, top: T, width, height };
  }
  return { left: L, top: T, width: Math.max(1, R - L), height: Math.max(1, B - T) };
}

function edgeTest(edges: ReadonlySet<Edge> | readonly Edge[]): (edge: Edge) => boolean {
  return Array.isArray(edges)
    ? (edge) => (edges as readonly Edge[]).includes(edge)
    : (edge) => (edges as ReadonlySet<Edge>).has(edge);
}

/** A box as a pose-shaped record (with `crop`) or as a `BoxRecord`; an `id` is allowed and dropped. */
export type PoseSource = BoxRecord | (BoxPose & { id?: number });

/** `BoxPose` of a record; the `id` is not kept. */
export function poseFromRecord(record: PoseSource): BoxPose {
  const crop: Crop =
    "crop" in record
      ? { ...record.crop }
      : { top: record.cropTop, right: record.cropRight, bottom: record.cropBottom, left: record.cropLeft };
  return {
    enabled: record.enabled,
    source: record.source,
    x: record.x,
    y: record.y,
    size: record.size,
    crop,
  };
}

/** `BoxRecord` of box `index`. */
export function recordFromPose(pose: BoxPose, index: number): BoxRecord {
  return {
    id: index,
    enabled: pose.enabled,
    source: pose.source,
    x: pose.x,
    y: pose.y,
    size: pose.size,
    cropTop: pose.crop.top,
    cropRight: pose.crop.right,
    cropBottom: pose.crop.bottom,
    cropLeft: pose.crop.left,
  };
}

/**
 * Reshapes `pose.crop` in place so that the visible area has the aspect `ratio` (width / height).
 * `edge` is the crop handle that moved, whose side keeps its crop; with a vertical edge or none
 * the width follows the height, with `ml`/`mr` the height follows the width.
 */
export function lockCropToRatio(pose: PoseGeometry, ratio: number, edge: CropEdge | null): void {
  const crop = pose.crop;
  const f = fullRect(pose, STAGE_WIDTH, STAGE_HEIGHT);
  const vw = f.width * (1 - (crop.left + crop.right) / HORIZONTAL_CROP_SCALE);
  const vh = f.height * (1 - (crop.top + crop.bottom) / VERTICAL_CROP_SCALE);
  const setWidth = (w: number): void => {
    const total = clamp((1 - w / f.width) * HORIZONTAL_CROP_SCALE, 0, HORIZONTAL_CROP_SCALE);
    if (edge === "ml") {
      crop.right = round(total - crop.left);
    } else if (edge === "mr") {
      crop.left = round(total - crop.right);
    } else {
      crop.left = round(total / 2);
      crop.right = round(total - crop.left);
    }
  };
  const setHeight = (h: number): void => {
    const total = clamp((1 - h / f.height) * VERTICAL_CROP_SCALE, 0, VERTICAL_CROP_SCALE);
    if (edge === "mt") {
      crop.bottom = round(total - crop.top);
    } else if (edge === "mb") {
      crop.top = round(total - crop.bottom);
    } else {
      crop.top = round(total / 2);
      crop.bottom = round(total - crop.top);
    }
  };
  if (edge === "ml" || edge === "mr") {
    const h = vw / ratio;
    if (h <= f.height) {
      setHeight(h);
    } else {
      setHeight(f.height);
      setWidth(f.height * ratio);
    }
  } else {
    const w = vh * ratio;
    if (w <= f.width) {
      setWidth(w);
    } else {
      setWidth(f.width);
      setHeight(f.width / ratio);
    }
  }
}
