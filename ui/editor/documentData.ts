// The editor document as plain data: the four poses, the per-box motion choices and the look the
// layout sets, their defaults, equality, copies and the history's snapshots. Runs in Node; nothing
// here holds state.
import { type BoxPose, type Crop, type PoseGeometry } from "./geometry";
import {
  type Art,
  type ArtChangeAt,
  type BoxBorder,
  type SuperSourceBorder,
  artsEqual,
  bordersEqual,
  boxBordersEqual,
  copyPart,
} from "./look";

export type BoxIndex = 0 | 1 | 2 | 3;
export const BOX_INDEXES: readonly BoxIndex[] = [0, 1, 2, 3];
/** One value per box, indexed by box. */
export type PerBox<T> = [T, T, T, T];

/** Whether `n` names one of the four boxes. */
export function isBoxIndex(n: unknown): n is BoxIndex {
  return n === 0 || n === 1 || n === 2 || n === 3;
}

/** Everything the user shapes in the editor; a snapshot holds all seventeen fields. */
export interface EditorDocument {
  poses: PerBox<BoxPose>;
  entryBehaviors: PerBox<string>;
  exitBehaviors: PerBox<string>;
  entryScaleFromZero: PerBox<boolean>;
  exitScaleToZero: PerBox<boolean>;
  sourceTransitions: PerBox<string>;
  cropAspectWidths: PerBox<number>;
  cropAspectHeights: PerBox<number>;
  cropAspectLinked: PerBox<boolean>;
  transitionDurationMs: number;
  transitionStarts: PerBox<number>;
  transitionEnds: PerBox<number>;
  transitionEasings: PerBox<string>;
  /** The art the layout sets, or null to leave the art on air as it is. */
  art: Art | null;
  /** The SuperSource's border the layout sets, or null to leave it; never set beside `boxBorders`. */
  border: SuperSourceBorder | null;
  /** Each box's own border the layout sets (switchers with one per box), or null to leave it. */
  boxBorders: PerBox<BoxBorder | null>;
  /** When a recall changes the art's sources, placement, pre-multiply and invert. */
  artChangeAt: ArtChangeAt;
}

export const DEFAULT_BEHAVIOR = "nearest-edge";
export const DEFAULT_SOURCE_TRANSITION = "cut-midpoint";
export const DEFAULT_EASING = "ease-in-out-cubic";
export const DEFAULT_DURATION_MS = 1000;
export const NO_SUPERSOURCE_BOX = "Preset does not contain a SuperSource box";

/** Default pose of box `index`: centred, 40 % of the output, uncropped, only box 1 on, input index + 1. */
export function defaultPose(index: number): BoxPose {
  return {
    enabled: index === 0,
    source: index + 1,
    x: 0,
    y: 0,
    size: 400,
    crop: { top: 0, right: 0, bottom: 0, left: 0 },
  };
}

/** One value per box, made by `make` for each box in order. */
export function perBox<T>(make: (index: BoxIndex) => T): PerBox<T> {
  return [make(0), make(1), make(2), make(3)];
}

/** The document of a fresh editor. */
export function defaultDocument(): EditorDocument {
  return {
    poses: perBox(defaultPose),
    entryBehaviors: perBox(() => DEFAULT_BEHAVIOR),
    exitBehaviors: perBox(() => DEFAULT_BEHAVIOR),
    entryScaleFromZero: perBox(() => false),
    exitScaleToZero: perBox(() => false),
    sourceTransitions: perBox(() => DEFAULT_SOURCE_TRANSITION),
    cropAspectWidths: perBox(() => 16),
    cropAspectHeights: perBox(() => 9),
    cropAspectLinked: perBox(() => false),
    transitionDurationMs: DEFAULT_DURATION_MS,
    transitionStarts: perBox(() => 0),
    transitionEnds: perBox(() => 1),
    transitionEasings: perBox(() => DEFAULT_EASING),
    art: null,
    border: null,
    boxBorders: perBox(() => null),
    artChangeAt: "start",
  };
}

const LIST_FIELDS = [
  "entryBehaviors",
  "exitBehaviors",
  "entryScaleFromZero",
  "exitScaleToZero",
  "sourceTransitions",
  "cropAspectWidths",
  "cropAspectHeights",
  "cropAspectLinked",
  "transitionStarts",
  "transitionEnds",
  "transitionEasings",
] as const satisfies readonly (keyof EditorDocument)[];

type Value = string | number | boolean;

// NaN equals NaN here, so a document holding one is not "changed" by every commit.
function same(a: Value, b: Value): boolean {
  return a === b || (a !== a && b !== b);
}

function cropsEqual(a: Crop, b: Crop): boolean {
  return same(a.top, b.top) && same(a.right, b.right) && same(a.bottom, b.bottom) && same(a.left, b.left);
}

/** Equality of the place, size and crop of two poses. */
export function geometriesEqual(a: PoseGeometry, b: PoseGeometry): boolean {
  return same(a.x, b.x) && same(a.y, b.y) && same(a.size, b.size) && cropsEqual(a.crop, b.crop);
}

/** Deep equality of two poses (every field, every crop). */
export function posesEqual(a: BoxPose, b: BoxPose): boolean {
  return same(a.enabled, b.enabled) && same(a.source, b.source) && geometriesEqual(a, b);
}

function listsEqual(a: readonly Value[], b: readonly Value[]): boolean {
  return a.length === b.length && a.every((value, i) => same(value, b[i] as Value));
}

/** Equality of the look two documents set. */
function looksEqual(a: EditorDocument, b: EditorDocument): boolean {
  return (
    a.artChangeAt === b.artChangeAt &&
    artsEqual(a.art, b.art) &&
    bordersEqual(a.border, b.border) &&
    a.boxBorders.every((border, i) => boxBordersEqual(border, b.boxBorders[i as BoxIndex]))
  );
}

/** Two documents are equal when all seventeen fields are deeply equal. */
export function documentsEqual(a: EditorDocument, b: EditorDocument): boolean {
  return (
    same(a.transitionDurationMs, b.transitionDurationMs) &&
    a.poses.every((pose, i) => posesEqual(pose, b.poses[i as BoxIndex])) &&
    LIST_FIELDS.every((field) => listsEqual(a[field], b[field])) &&
    looksEqual(a, b)
  );
}

/** A copy of a crop. */
export function copyCrop(crop: Crop): Crop {
  return { top: crop.top, right: crop.right, bottom: crop.bottom, left: crop.left };
}

/** A deep copy of a pose. */
export function copyPose(pose: BoxPose): BoxPose {
  return {
    enabled: pose.enabled,
    source: pose.source,
    x: pose.x,
    y: pose.y,
    size: pose.size,
    crop: copyCrop(pose.crop),
  };
}

/** A deep copy of the position, size and crop of a pose. */
export function copyGeometry(pose: PoseGeometry): PoseGeometry {
  return { x: pose.x, y: pose.y, size: pose.size, crop: copyCrop(pose.crop) };
}

/** A deep copy of all seventeen fields, in their order. */
export function copyDocument(doc: EditorDocument): EditorDocument {
  return {
    poses: perBox((i) => copyPose(doc.poses[i])),
    entryBehaviors: [...doc.entryBehaviors],
    exitBehaviors: [...doc.exitBehaviors],
    entryScaleFromZero: [...doc.entryScaleFromZero],
    exitScaleToZero: [...doc.exitScaleToZero],
    sourceTransitions: [...doc.sourceTransitions],
    cropAspectWidths: [...doc.cropAspectWidths],
    cropAspectHeights: [...doc.cropAspectHeights],
    cropAspectLinked: [...doc.cropAspectLinked],
    transitionDurationMs: doc.transitionDurationMs,
    transitionStarts: [...doc.transitionStarts],
    transitionEnds: [...doc.transitionEnds],
    transitionEasings: [...doc.transitionEasings],
    art: copyPart(doc.art),
    border: copyPart(doc.border),
    boxBorders: perBox((i) => copyPart(doc.boxBorders[i])),
    artChangeAt: doc.artChangeAt,
  };
}

/**
 * The snapshot of `doc` relative to `previous`, or null when nothing changed. Snapshots are never
 * written to (restoring copies out of them), so the parts that did not change are shared with
 * `previous` instead of copied: a one-pixel move costs one pose, not a whole document.
 */
export function snapshotIfChanged(doc: EditorDocument, previous: EditorDocument): EditorDocument | null {
  let changed =
    !same(doc.transitionDurationMs, previous.transitionDurationMs) ||
    doc.artChangeAt !== previous.artChangeAt;
  const keep = <T extends Value>(now: PerBox<T>, before: PerBox<T>): PerBox<T> => {
    if (listsEqual(now, before)) return before;
    changed = true;
    return [...now];
  };
  const keepPart = <R extends object>(
    now: R | null,
    before: R | null,
    equal: (a: R | null, b: R | null) => boolean,
  ) => {
    if (equal(now, before)) return before;
    changed = true;
    return copyPart(now);
  };
  const snapshot: EditorDocument = {
    poses: perBox((i) => {
      if (posesEqual(doc.poses[i], previous.poses[i])) return previous.poses[i];
      changed = true;
      return copyPose(doc.poses[i]);
    }),
    entryBehaviors: keep(doc.entryBehaviors, previous.entryBehaviors),
    exitBehaviors: keep(doc.exitBehaviors, previous.exitBehaviors),
    entryScaleFromZero: keep(doc.entryScaleFromZero, previous.entryScaleFromZero),
    exitScaleToZero: keep(doc.exitScaleToZero, previous.exitScaleToZero),
    sourceTransitions: keep(doc.sourceTransitions, previous.sourceTransitions),
    cropAspectWidths: keep(doc.cropAspectWidths, previous.cropAspectWidths),
    cropAspectHeights: keep(doc.cropAspectHeights, previous.cropAspectHeights),
    cropAspectLinked: keep(doc.cropAspectLinked, previous.cropAspectLinked),
    transitionDurationMs: doc.transitionDurationMs,
    transitionStarts: keep(doc.transitionStarts, previous.transitionStarts),
    transitionEnds: keep(doc.transitionEnds, previous.transitionEnds),
    transitionEasings: keep(doc.transitionEasings, previous.transitionEasings),
    art: keepPart(doc.art, previous.art, artsEqual),
    border: keepPart(doc.border, previous.border, bordersEqual),
    boxBorders: perBox((i) => keepPart(doc.boxBorders[i], previous.boxBorders[i], boxBordersEqual)),
    artChangeAt: doc.artChangeAt,
  };
  return changed ? snapshot : null;
}
