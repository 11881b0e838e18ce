// The inspector's crop editor: a picture of the uncropped frame in which the cropped segment
// and its four edges are placed and dragged, and the crop readouts beside it.
import {
  HORIZONTAL_CROP_SCALE,
  STAGE_HEIGHT,
  STAGE_WIDTH,
  VERTICAL_CROP_SCALE,
  clamp,
  round,
  visibleRect,
  type Crop,
  type CropEdge,
  type PoseGeometry,
} from "./geometry";

/** A share of the crop scale as a percentage of the frame, 0 to 100. */
export function pct(value: number, scale: number): number {
  return clamp((value / scale) * 100, 0, 100);
}

/** Percent offsets of the segment and the handles within the frame. */
export interface CropLayout {
  segment: { left: number; right: number; top: number; bottom: number };
  top: { top: number; left: number };
  bottom: { bottom: number; left: number };
  left: { left: number; top: number };
  right: { right: number; top: number };
}

/** Where the segment lies and where each handle sits, at the middle of its edge of the segment. */
export function cropLayout(crop: Crop): CropLayout {
  const left = pct(crop.left, HORIZONTAL_CROP_SCALE);
  const right = pct(crop.right, HORIZONTAL_CROP_SCALE);
  const top = pct(crop.top, VERTICAL_CROP_SCALE);
  const bottom = pct(crop.bottom, VERTICAL_CROP_SCALE);
  const mx = left + (100 - pct(crop.left + crop.right, HORIZONTAL_CROP_SCALE)) / 2;
  const my = top + (100 - pct(crop.top + crop.bottom, VERTICAL_CROP_SCALE)) / 2;
  return {
    segment: { left, right, top, bottom },
    top: { top, left: mx },
    bottom: { bottom, left: mx },
    left: { left, top: my },
    right: { right, top: my },
  };
}

export interface FrameRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The crop that a handle drag at screen point (x, y) gives its side, before any lock. */
export function handleCrop(edge: CropEdge, frame: FrameRect, x: number, y: number): number {
  const horizontal = edge === "ml" || edge === "mr";
  const scale = horizontal ? HORIZONTAL_CROP_SCALE : VERTICAL_CROP_SCALE;
  const s = horizontal ? (x - frame.left) / frame.width : (y - frame.top) / frame.height;
  const value = edge === "ml" || edge === "mt" ? s * scale : (1 - s) * scale;
  return clamp(round(value), 0, scale);
}

/** What a segment drag keeps from its pointer down. */
export interface SegmentDragStart {
  x: number;
  y: number;
  poseX: number;
  poseY: number;
  crop: Crop;
}

/**
 * The crop and position after a segment drag to screen point (x, y): the cropped window slides
 * over the picture within its frame while x and y keep the visible rectangle where it is.
 */
export function segmentDrag(
  start: SegmentDragStart,
  size: number,
  frame: FrameRect,
  x: number,
  y: number,
): { crop: Crop; x: number; y: number } {
  const c = start.crop;
  const dx = clamp(round(((x - start.x) / frame.width) * HORIZONTAL_CROP_SCALE), -c.left, c.right);
  const dy = clamp(round(((y - start.y) / frame.height) * VERTICAL_CROP_SCALE), -c.top, c.bottom);
  return {
    crop: { left: c.left + dx, right: c.right - dx, top: c.top + dy, bottom: c.bottom - dy },
    x: round(start.poseX - (size * dx) / 10000),
    y: round(start.poseY + (size * dy) / 10000),
  };
}

/**
 * After a crop change under a locked aspect: resizes and moves `current` (in place) so that its
 * visible rectangle keeps the width and centre that `previous` had on the output.
 */
export function keepVisibleWidth(previous: PoseGeometry, current: PoseGeometry): void {
  const a = visibleRect(previous, STAGE_WIDTH, STAGE_HEIGHT);
  const b = visibleRect(current, STAGE_WIDTH, STAGE_HEIGHT);
  current.size = clamp(round((current.size * a.width) / Math.max(1, b.width)), 70, 1000);
  const c = visibleRect(current, STAGE_WIDTH, STAGE_HEIGHT);
  current.x += round(((a.left + a.width / 2 - (c.left + c.width / 2)) / 480) * 1600);
  current.y -= round(((a.top + a.height / 2 - (c.top + c.height / 2)) / 270) * 900);
}

/** "W x H" of the cropped part of a full-frame W × H source. */
export function resolutionText(crop: Crop, width: number, height: number): string {
  const ch = clamp((crop.left + crop.right) / HORIZONTAL_CROP_SCALE, 0, 1);
  const cv = clamp((crop.top + crop.bottom) / VERTICAL_CROP_SCALE, 0, 1);
  return `${Math.max(1, round(width * (1 - ch)))} x ${Math.max(1, round(height * (1 - cv)))}`;
}
