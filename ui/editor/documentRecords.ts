// The editor document as the daemon's records and back: the SuperSource and motion records a
// document gives, and the document a stored layout and its motion record give.
import { type ArtChangeAt, readArtChangeAt, readLook } from "./look";
import {
  type BoxRecord,
  type PoseSource,
  type SuperSourceRecord,
  poseFromRecord,
  recordFromPose,
  round,
  visibleAspect,
} from "./geometry";
import {
  type BoxIndex,
  type EditorDocument,
  BOX_INDEXES,
  DEFAULT_BEHAVIOR,
  DEFAULT_DURATION_MS,
  DEFAULT_EASING,
  DEFAULT_SOURCE_TRANSITION,
  defaultDocument,
  defaultPose,
  perBox,
} from "./documentData";

/** A box entry of the motion record sent to the daemon. */
export interface MotionBoxEntry {
  entry: BoxRecord;
  live: BoxRecord;
  exit: BoxRecord;
  delayMs: number;
  durationMs: number;
  easing: string;
  sourceTransition: string;
  cutPoint: number;
  entryBehavior: string;
  exitBehavior: string;
  entryScaleFromZero: boolean;
  exitScaleToZero: boolean;
  cropAspect: { width: number; height: number; linked: boolean };
}

/** The `motion` of presets and recalls. */
export interface MotionRecord {
  masterDurationMs: number;
  boxes: MotionBoxEntry[];
  artChangeAt: ArtChangeAt;
}

/** A motion record as stored: any field may be missing or null, and values are taken as they come. */
export interface StoredMotionRecord {
  masterDurationMs?: number | null;
  boxes?: readonly StoredMotionBoxEntry[] | null;
  artChangeAt?: string | null;
}

export interface StoredMotionBoxEntry {
  live?: { id?: number | null } | null;
  delayMs?: number | null;
  durationMs?: number | null;
  easing?: string | null;
  sourceTransition?: string | null;
  entryBehavior?: string | null;
  exitBehavior?: string | null;
  entryScaleFromZero?: boolean | null;
  exitScaleToZero?: boolean | null;
  cropAspect?: { width?: number | null; height?: number | null; linked?: boolean | null } | null;
}

/**
 * A SuperSource record as stored; `boxes` may be missing, short or out of order, and its look (the
 * art, the border and the boxes' borders) is read only where it is well formed.
 */
export interface StoredSuperSource {
  id?: number | null;
  boxes?: readonly (PoseSource | null | undefined)[] | null;
  art?: unknown;
  border?: unknown;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function isBox(value: PoseSource | null | undefined): value is PoseSource {
  return isRecord(value);
}

/**
 * The document a stored layout and its motion record (or none) give, or null when the layout has
 * no box. Fields the records do not hold take their defaults; a look the layout does not set stays
 * unset, so the layout leaves it on air as it is.
 */
export function documentFromStored(
  superSource: StoredSuperSource | null | undefined,
  motion?: StoredMotionRecord | null,
): EditorDocument | null {
  const boxes = superSource?.boxes;
  const key = (box: PoseSource): number => (typeof box.id === "number" && !Number.isNaN(box.id) ? box.id : 0);
  // Sorting is stable, so boxes with equal ids keep their stored order. The editor always has four
  // boxes: a short record leaves the remaining boxes at their defaults, boxes past the fourth are ignored.
  // Entries that are not records count as missing, so a list of nothing but those has no box either.
  const sorted = Array.isArray(boxes) ? boxes.filter(isBox).sort((a, b) => key(a) - key(b)) : [];
  if (sorted.length === 0) return null;
  const next = defaultDocument();
  next.poses = perBox((t) => {
    const box = sorted[t];
    return box === undefined ? defaultPose(t) : poseFromRecord(box);
  });

  // An entry without its live record cannot be matched to a box and is skipped.
  const entries = new Map<number, StoredMotionBoxEntry>();
  const motionBoxes = Array.isArray(motion?.boxes) ? motion.boxes : [];
  for (const entry of motionBoxes) {
    const id = isRecord(entry) && isRecord(entry.live) ? entry.live.id : undefined;
    if (typeof id === "number") entries.set(id, entry);
  }
  const T = motion?.masterDurationMs ?? DEFAULT_DURATION_MS;
  for (const t of BOX_INDEXES) {
    const m = entries.get(t);
    const aspect = m?.cropAspect;
    next.entryBehaviors[t] = m?.entryBehavior ?? DEFAULT_BEHAVIOR;
    next.exitBehaviors[t] = m?.exitBehavior ?? DEFAULT_BEHAVIOR;
    next.entryScaleFromZero[t] = m?.entryScaleFromZero ?? false;
    next.exitScaleToZero[t] = m?.exitScaleToZero ?? false;
    next.sourceTransitions[t] = m?.sourceTransition ?? DEFAULT_SOURCE_TRANSITION;
    next.cropAspectWidths[t] = aspect?.width ?? visibleAspect(next.poses[t]).width;
    next.cropAspectHeights[t] = aspect?.height ?? visibleAspect(next.poses[t]).height;
    next.cropAspectLinked[t] = aspect?.linked ?? false;
    next.transitionDurationMs = T;
    const delay = m?.delayMs ?? 0;
    next.transitionStarts[t] = delay / Math.max(1, T);
    next.transitionEnds[t] = (delay + (m?.durationMs ?? T)) / Math.max(1, T);
    next.transitionEasings[t] = m?.easing ?? DEFAULT_EASING;
  }
  const look = readLook(superSource);
  next.art = look.art;
  next.border = look.border;
  next.boxBorders = look.boxBorders;
  next.artChangeAt = readArtChangeAt(motion);
  return next;
}

/** The record of `doc` as the layout of SuperSource `id`, for the daemon; a look left unset is left out. */
export function superSourceRecordOf(doc: EditorDocument, id: number): SuperSourceRecord {
  const record: SuperSourceRecord = {
    id,
    boxes: doc.poses.map((pose, i) => {
      const box = recordFromPose(pose, i);
      const border = doc.boxBorders[i as BoxIndex];
      if (border !== null) box.border = { ...border };
      return box;
    }),
  };
  if (doc.art !== null) record.art = { ...doc.art };
  if (doc.border !== null) record.border = { ...doc.border };
  return record;
}

/** The motion record of `doc`, for the daemon. */
export function motionRecordOf(doc: EditorDocument): MotionRecord {
  const T = doc.transitionDurationMs;
  return {
    masterDurationMs: T,
    boxes: doc.poses.map((pose, i) => {
      const t = i as BoxIndex;
      const start = doc.transitionStarts[t];
      const end = doc.transitionEnds[t];
      return {
        entry: recordFromPose(pose, t),
        live: recordFromPose(pose, t),
        exit: recordFromPose(pose, t),
        delayMs: round(T * start),
        durationMs: round(T * Math.max(0, end - start)),
        easing: doc.transitionEasings[t],
        sourceTransition: doc.sourceTransitions[t],
        cutPoint: 0.5,
        entryBehavior: doc.entryBehaviors[t],
        exitBehavior: doc.exitBehaviors[t],
        entryScaleFromZero: doc.entryScaleFromZero[t],
        exitScaleToZero: doc.exitScaleToZero[t],
        cropAspect: {
          width: doc.cropAspectWidths[t],
          height: doc.cropAspectHeights[t],
          linked: doc.cropAspectLinked[t],
        },
      };
    }),
    artChangeAt: doc.artChangeAt,
  };
}
