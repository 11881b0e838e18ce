// The motion of a recall as the preview plays it: easings, the off-screen paths of boxes that
// are switched on or off, the playback plan and the pose of every box at any moment. The daemon
// animates the switcher with the same math (checked against testdata/motion-frames.json), so
// what the preview shows is what the switcher does. Pure: the stage only applies the frames.
import type { EditorDocument } from "./document";
import { type BoxPose, HALF_HEIGHT, HALF_WIDTH, MIN_SIZE, clamp, round, visibleCentre } from "./geometry";

/** The easings in the order of the drop-down list, with their labels. */
export const EASINGS: readonly { value: string; label: string }[] = [
  { value: "ease-in-out-quadratic", label: "Quadratic" },
  { value: "ease-in-out-cubic", label: "Bicubic" },
  { value: "ease-in-out-quartic", label: "Quartic" },
  { value: "ease-in-out-quintic", label: "Quintic" },
  { value: "linear", label: "Linear" },
];

/** The entry and exit behaviours in the order of both drop-down lists, with their labels. */
export const BEHAVIORS: readonly { value: string; label: string }[] = [
  { value: "top-left", label: "Top left" },
  { value: "top-centre", label: "Top centre" },
  { value: "top-right", label: "Top right" },
  { value: "bottom-left", label: "Bottom left" },
  { value: "bottom-centre", label: "Bottom centre" },
  { value: "bottom-right", label: "Bottom right" },
  { value: "left-centre", label: "Left centre" },
  { value: "right-centre", label: "Right centre" },
  { value: "left", label: "Left" },
  { value: "right", label: "Right" },
  { value: "top", label: "Top" },
  { value: "bottom", label: "Bottom" },
  { value: "nearest-edge", label: "Nearest edge" },
  { value: "nearest-corner", label: "Nearest corner" },
  { value: "nearest-centre", label: "Nearest centre" },
];

export const HIDE_CUT = "hide-cut";

/** Before the boxes move, the preview shows the switcher's layout for this long. */
export const PREVIEW_HOLD_MS = 150;

/** Opacity of a box the preview hides (the stage also makes it invisible). */
export const HIDDEN_OPACITY = 0.3;

const EXPONENTS: Readonly<Record<string, number>> = {
  "ease-in-out-quadratic": 2,
  "ease-in-out-cubic": 3,
  "ease-in-out-quartic": 4,
  "ease-in-out-quintic": 5,
};

// Repeated multiplication rather than `**`: the daemon multiplies the same way, and two pow
// implementations may differ in the last bit, which can tip a rounding.
function power(base: number, exponent: number): number {
  let result = 1;
  for (let i = 0; i < exponent; i++) result *= base;
  return result;
}

/** Eased progress for p in 0..1; an unknown easing eases as "ease-in-out-cubic". */
export function ease(p: number, easing: string): number {
  if (easing === "linear") return p;
  const k = EXPONENTS[easing] ?? 3;
  if (p < 0.5) return power(2, k - 1) * power(p, k);
  return 1 - power(2 - 2 * p, k) / 2;
}

/**
 * A copy of the pose moved off the output for an entry or exit behaviour, x and y unrounded; with
 * `scale` its size is the smallest. An unknown behaviour leaves x and y as they are.
 */
export function offScreenPose(pose: BoxPose, behavior: string, scale: boolean): BoxPose {
  // At these distances an uncropped box of the pose's own size just touches the output's outside.
  const hx = HALF_WIDTH * (1 + pose.size / 1000);
  const vy = HALF_HEIGHT * (1 + pose.size / 1000);
  // The visible centre, not x and y, picks the side: a crop can put it elsewhere.
  const c = visibleCentre(pose);
  const sx = c.x < 0 ? -hx : hx;
  const sy = c.y < 0 ? -vy : vy;
  const horizontalNearer = Math.abs(c.x / HALF_WIDTH) > Math.abs(c.y / HALF_HEIGHT);
  const { x, y } = pose;
  const targets: Record<string, [number, number]> = {
    "top-left": [-hx, vy],
    "top-centre": [0, vy],
    "top-right": [hx, vy],
    "bottom-left": [-hx, -vy],
    "bottom-centre": [0, -vy],
    "bottom-right": [hx, -vy],
    "left-centre": [-hx, 0],
    "right-centre": [hx, 0],
    left: [-hx, y],
    right: [hx, y],
    top: [x, vy],
    bottom: [x, -vy],
    "nearest-edge": horizontalNearer ? [sx, y] : [x, sy],
    "nearest-corner": [sx, sy],
    "nearest-centre": horizontalNearer ? [sx, 0] : [0, sy],
  };
  const [tx, ty] = Object.hasOwn(targets, behavior) ? (targets[behavior] as [number, number]) : [x, y];
  return { ...pose, crop: { ...pose.crop }, x: tx, y: ty, size: scale ? MIN_SIZE : pose.size };
}

/** The settings that shape one box's path, as the editor document holds them. */
export interface BoxTransition {
  easing: string;
  sourceTransition: string;
  entryBehavior: string;
  exitBehavior: string;
  entryScaleFromZero: boolean;
  exitScaleToZero: boolean;
}

/** A box's settings with its window as shares of the master duration. */
export interface BoxMotionSettings extends BoxTransition {
  start: number;
  end: number;
}

/** One box of the playback plan. */
export interface PlaybackBox {
  from: BoxPose;
  to: BoxPose;
  delayMs: number;
  durationMs: number;
  easing: string;
  /** Null for a box that enters or leaves: it only travels its entry or exit path. */
  sourceTransition: string | null;
  entryBehavior: string;
  exitBehavior: string;
  entryScaleFromZero: boolean;
  exitScaleToZero: boolean;
}

export interface PlaybackPlan {
  masterDurationMs: number;
  boxes: PlaybackBox[];
}

function copyPose(pose: BoxPose): BoxPose {
  return { ...pose, crop: { ...pose.crop } };
}

/** Plan of one box going from its switcher pose `start` to the editor's pose `target`. */
export function playbackBox(
  start: BoxPose,
  target: BoxPose,
  timing: { delayMs: number; durationMs: number },
  transition: BoxTransition,
): PlaybackBox {
  const common = {
    delayMs: timing.delayMs,
    durationMs: timing.durationMs,
    easing: transition.easing,
    entryBehavior: transition.entryBehavior,
    exitBehavior: transition.exitBehavior,
    entryScaleFromZero: transition.entryScaleFromZero,
    exitScaleToZero: transition.exitScaleToZero,
  };
  if (!start.enabled && target.enabled) {
    const from = offScreenPose(target, transition.entryBehavior, transition.entryScaleFromZero);
    return { ...common, from, to: copyPose(target), sourceTransition: null };
  }
  if (start.enabled && !target.enabled) {
    const to = {
      ...offScreenPose(start, transition.exitBehavior, transition.exitScaleToZero),
      enabled: false,
    };
    return { ...common, from: copyPose(start), to, sourceTransition: null };
  }
  return {
    ...common,
    from: copyPose(start),
    to: copyPose(target),
    sourceTransition: transition.sourceTransition,
  };
}

/**
 * The preview's plan: each box from its switcher pose to its editor pose within its window of the
 * master duration (unrounded milliseconds). A negative or non-finite master duration plays as 0,
 * so that the preview always ends.
 */
export function playbackPlan(
  startPoses: readonly BoxPose[],
  editorPoses: readonly BoxPose[],
  settings: readonly BoxMotionSettings[],
  masterDurationMs: number,
): PlaybackPlan {
  const T = Number.isFinite(masterDurationMs) && masterDurationMs > 0 ? masterDurationMs : 0;
  const boxes = editorPoses.map((target, n) => {
    const box = settings[n] as BoxMotionSettings;
    const timing = { delayMs: T * box.start, durationMs: T * Math.max(0, box.end - box.start) };
    return playbackBox(startPoses[n] ?? target, target, timing, box);
  });
  return { masterDurationMs: T, boxes };
}

/** The preview's plan for the editor document, from the switcher's poses `startPoses`. */
export function previewPlan(doc: EditorDocument, startPoses: readonly BoxPose[]): PlaybackPlan {
  const settings = doc.poses.map((_pose, n): BoxMotionSettings => ({
    start: doc.transitionStarts[n] as number,
    end: doc.transitionEnds[n] as number,
    easing: doc.transitionEasings[n] as string,
    sourceTransition: doc.sourceTransitions[n] as string,
    entryBehavior: doc.entryBehaviors[n] as string,
    exitBehavior: doc.exitBehaviors[n] as string,
    entryScaleFromZero: doc.entryScaleFromZero[n] as boolean,
    exitScaleToZero: doc.exitScaleToZero[n] as boolean,
  }));
  return playbackPlan(startPoses, doc.poses, settings, doc.transitionDurationMs);
}

/** One box of a preview frame: its pose (geometry rounded), whether it is shown, and its opacity. */
export interface PreviewBoxFrame {
  pose: BoxPose;
  shown: boolean;
  opacity: number;
}

export interface PreviewFrame {
  /** Share of the master duration played, 0 to 1. */
  overall: number;
  /** The last frame: the stage goes back to the editor's own layout. */
  done: boolean;
  holding: boolean;
  boxes: PreviewBoxFrame[];
}

function poseBetween(from: BoxPose, to: BoxPose, q: number): BoxPose {
  const at = (a: number, b: number) => round(a + (b - a) * q);
  return {
    ...to,
    x: at(from.x, to.x),
    y: at(from.y, to.y),
    size: at(from.size, to.size),
    crop: {
      top: at(from.crop.top, to.crop.top),
      right: at(from.crop.right, to.crop.right),
      bottom: at(from.crop.bottom, to.crop.bottom),
      left: at(from.crop.left, to.crop.left),
    },
  };
}

function boxProgress(box: PlaybackBox, played: number): number {
  if (box.durationMs > 0) return clamp((played - box.delayMs) / box.durationMs, 0, 1);
  return played < box.delayMs ? 0 : 1;
}

/**
 * The stage at `elapsedMs` after the preview started: per box the pose to draw, whether it is
 * shown (`editorEnabled` are the editor's enabled flags at this frame) and its opacity.
 */
export function previewFrame(
  plan: PlaybackPlan,
  startPoses: readonly BoxPose[],
  editorEnabled: readonly boolean[],
  elapsedMs: number,
): PreviewFrame {
  const played = elapsedMs - PREVIEW_HOLD_MS;
  const holding = elapsedMs < PREVIEW_HOLD_MS;
  const T = plan.masterDurationMs;
  const overall = T > 0 ? clamp(played / T, 0, 1) : played >= 0 ? 1 : 0;
  const boxes = plan.boxes.map((box, n): PreviewBoxFrame => {
    const start = startPoses[n] ?? box.from;
    const p = boxProgress(box, played);
    const [a, b] = holding && start.enabled ? [start, start] : [box.from, box.to];
    const shown = holding ? start.enabled : start.enabled || editorEnabled[n] === true;
    const swap = a.source !== b.source && box.sourceTransition === HIDE_CUT;
    let pose: BoxPose;
    if (!swap) {
      pose = poseBetween(a, b, ease(p, box.easing));
    } else if (p <= 0.5) {
      const out = offScreenPose(a, box.exitBehavior, box.exitScaleToZero);
      pose = poseBetween(a, out, ease(2 * p, box.easing));
    } else {
      const back = offScreenPose(b, box.entryBehavior, box.entryScaleFromZero);
      pose = poseBetween(back, b, ease(2 * p - 1, box.easing));
    }
    pose.source = swap && p < 0.5 ? a.source : b.source;
    return { pose, shown, opacity: shown ? 1 : HIDDEN_OPACITY };
  });
  return { overall, done: overall >= 1, holding, boxes };
}
