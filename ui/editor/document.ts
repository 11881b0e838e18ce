// The editor document, its selection and its undo history: the one model that the stage, the
// inspector and the library share. It is plain data plus a few signals so that it runs in Node
// and components re-render from `revision` without copying the document.
import { type ReadonlySignal, type Signal, batch, computed, signal } from "@preact/signals-core";
import {
  type BoxPose,
  type BoxRecord,
  type Crop,
  type CropEdge,
  type PoseGeometry,
  type PoseSource,
  type SuperSourceRecord,
  lockCropToRatio,
  poseFromRecord,
  recordFromPose,
  round,
  visibleAspect,
} from "./geometry";

export type BoxIndex = 0 | 1 | 2 | 3;
export const BOX_INDEXES: readonly BoxIndex[] = [0, 1, 2, 3];
/** One value per box, indexed by box. */
export type PerBox<T> = [T, T, T, T];

/** Whether `n` names one of the four boxes. */
export function isBoxIndex(n: unknown): n is BoxIndex {
  return n === 0 || n === 1 || n === 2 || n === 3;
}

/** Everything the user shapes in the editor; a snapshot holds all thirteen fields. */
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

function perBox<T>(make: (index: BoxIndex) => T): PerBox<T> {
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

/** Deep equality of two poses (every field, every crop). */
export function posesEqual(a: BoxPose, b: BoxPose): boolean {
  return (
    same(a.enabled, b.enabled) &&
    same(a.source, b.source) &&
    same(a.x, b.x) &&
    same(a.y, b.y) &&
    same(a.size, b.size) &&
    cropsEqual(a.crop, b.crop)
  );
}

function listsEqual(a: readonly Value[], b: readonly Value[]): boolean {
  return a.length === b.length && a.every((value, i) => same(value, b[i] as Value));
}

/** Two documents are equal when all thirteen fields are deeply equal. */
export function documentsEqual(a: EditorDocument, b: EditorDocument): boolean {
  return (
    same(a.transitionDurationMs, b.transitionDurationMs) &&
    a.poses.every((pose, i) => posesEqual(pose, b.poses[i as BoxIndex])) &&
    LIST_FIELDS.every((field) => listsEqual(a[field], b[field]))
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

/** A deep copy of all thirteen fields, in their order. */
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
  };
}

/**
 * The snapshot of `doc` relative to `previous`, or null when nothing changed. Snapshots are never
 * written to (restoring copies out of them), so the parts that did not change are shared with
 * `previous` instead of copied: a one-pixel move costs one pose, not a whole document.
 */
export function snapshotIfChanged(doc: EditorDocument, previous: EditorDocument): EditorDocument | null {
  let changed = !same(doc.transitionDurationMs, previous.transitionDurationMs);
  const keep = <T extends Value>(now: PerBox<T>, before: PerBox<T>): PerBox<T> => {
    if (listsEqual(now, before)) return before;
    changed = true;
    return [...now];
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
  };
  return changed ? snapshot : null;
}

/** Writes deep copies of every field of `source` into `target`, keeping `target` itself. */
function assignDocument(target: EditorDocument, source: EditorDocument): void {
  Object.assign(target, copyDocument(source));
}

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
}

/** A motion record as stored: any field may be missing or null, and values are taken as they come. */
export interface StoredMotionRecord {
  masterDurationMs?: number | null;
  boxes?: readonly StoredMotionBoxEntry[] | null;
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

/** A SuperSource record as stored; `boxes` may be missing, short or out of order. */
export interface StoredSuperSource {
  id?: number | null;
  boxes?: readonly (PoseSource | null | undefined)[] | null;
}

export type LoadResult = { ok: true } | { ok: false; message: string };

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function isBox(value: PoseSource | null | undefined): value is PoseSource {
  return isRecord(value);
}

/** The state of one editor. Build the page's one editor with `createEditor`; tests make their own. */
export interface Editor {
  /** The document. Its identity never changes, so it may be held; its fields are replaced on restore and load. */
  readonly doc: EditorDocument;
  /** The selected box's geometry as the inspector edits it; identity never changes, values are copied in. */
  readonly inspector: PoseGeometry;
  /** The selected box, or null for none. */
  readonly selectedBox: Signal<BoxIndex | null>;
  /** The box tab shown as active in the inspector. */
  readonly activeTab: Signal<BoxIndex>;
  /** The layout differs from what was last loaded or stored; the library and show operations clear it. */
  readonly layoutEdited: Signal<boolean>;
  /** Bumped on every change of the document or the inspector copy made through the editor; read it to re-render. */
  readonly revision: ReadonlySignal<number>;
  /** Undo and Redo are available (their buttons are disabled otherwise). */
  readonly canUndo: ReadonlySignal<boolean>;
  readonly canRedo: ReadonlySignal<boolean>;
  /** Number of snapshots on each stack. */
  readonly undoDepth: ReadonlySignal<number>;
  readonly redoDepth: ReadonlySignal<number>;

  /** Registers the stage's redraw; the default does nothing. */
  setSyncCanvas(redraw: () => void): void;
  /** Asks the stage to redraw every box from the document. */
  syncCanvas(): void;
  /** Tells readers of `revision` that the document or the inspector copy was changed directly. */
  notifyChanged(): void;

  /** Records the document in the history when it differs from the current snapshot. */
  pushHistory(): void;
  /** Empties both stacks; the document becomes the current snapshot. */
  resetHistory(): void;
  /** Steps back one snapshot; nothing when there is none. Marks the layout edited. */
  undo(): void;
  /** Steps forward one snapshot; nothing when there is none. Marks the layout edited. */
  redo(): void;
  /** Writes the inspector copy's x, y, size and crop into the selected pose, then as `commitEdit`. */
  commitInspector(): void;
  /** Ends a change written straight into the document: history, `layoutEdited`, redraw. */
  commitEdit(): void;

  /** Selects box `index`: it becomes the active tab and the inspector copy is taken from its pose. */
  select(index: BoxIndex): void;
  /** Selects no box. */
  deselect(): void;
  /** The selected box's pose, or null. */
  selectedPose(): BoxPose | null;
  /** Replaces the inspector copy's values with a copy of `geometry`. */
  setInspector(geometry: PoseGeometry): void;

  /**
   * Replaces the document with a stored layout and its motion record (or none) and empties the history.
   * Fails, changing nothing, when the layout has no box. Leaves `layoutEdited` alone.
   */
  loadIntoEditor(
    superSource: StoredSuperSource | null | undefined,
    motion?: StoredMotionRecord | null,
  ): LoadResult;
  /** The SuperSource record of the document, for the daemon. */
  editorSuperSource(): SuperSourceRecord;
  /** The motion record of the document, for the daemon. */
  editorMotion(): MotionRecord;

  /** The selected box's locked width / height, or null when none is selected or its aspect is unlocked. */
  lockedRatio(): number | null;
  /** Shows `pose`'s visible aspect in box `index`'s aspect terms unless that box's aspect is locked. */
  updateShownAspect(index: BoxIndex, pose: PoseGeometry): void;
  /** Reshapes `pose.crop` in place to the locked ratio; `edge` is the crop handle that moved, if any. */
  applyAspectLock(pose: PoseGeometry, edge?: CropEdge | null): void;
}

/** A fresh editor: default document, box 1 selected, empty history, `layoutEdited` false. */
export function createEditor(): Editor {
  const doc = defaultDocument();
  const inspector = copyGeometry(doc.poses[0]);
  const selectedBox = signal<BoxIndex | null>(0);
  const activeTab = signal<BoxIndex>(0);
  const layoutEdited = signal(false);
  const revision = signal(0);
  const undoDepth = signal(0);
  const redoDepth = signal(0);
  let undoStack: EditorDocument[] = [];
  let redoStack: EditorDocument[] = [];
  let current = copyDocument(doc);
  let redraw: () => void = () => {};

  const notifyChanged = (): void => {
    revision.value++;
  };
  const syncCanvas = (): void => redraw();
  const updateDepths = (): void => {
    undoDepth.value = undoStack.length;
    redoDepth.value = redoStack.length;
  };
  const setInspector = (geometry: PoseGeometry): void => {
    Object.assign(inspector, copyGeometry(geometry));
    notifyChanged();
  };

  const pushHistory = (): void => {
    const snapshot = snapshotIfChanged(doc, current);
    if (snapshot === null) return;
    undoStack.push(current);
    redoStack = [];
    current = snapshot;
    batch(() => {
      updateDepths();
      notifyChanged();
    });
  };

  const resetHistory = (): void => {
    undoStack = [];
    redoStack = [];
    current = copyDocument(doc);
    updateDepths();
  };

  const restore = (snapshot: EditorDocument): void => {
    batch(() => {
      assignDocument(doc, snapshot);
      const selected = selectedBox.value;
      if (selected !== null) setInspector(doc.poses[selected]);
      layoutEdited.value = true;
      updateDepths();
      notifyChanged();
    });
    syncCanvas();
  };

  const step = (from: EditorDocument[], to: EditorDocument[]): void => {
    const target = from.pop();
    if (target === undefined) return;
    to.push(current);
    current = target;
    restore(target);
  };

  const commitEdit = (): void => {
    batch(() => {
      pushHistory();
      layoutEdited.value = true;
      notifyChanged();
    });
    syncCanvas();
  };

  const commitInspector = (): void => {
    const selected = selectedBox.value;
    if (selected === null) return;
    const pose = doc.poses[selected];
    // enabled and source belong to the pose alone: the inspector copy may be older than them.
    pose.x = inspector.x;
    pose.y = inspector.y;
    pose.size = inspector.size;
    pose.crop = copyCrop(inspector.crop);
    commitEdit();
  };

  const select = (index: BoxIndex): void => {
    batch(() => {
      selectedBox.value = index;
      activeTab.value = index;
      setInspector(doc.poses[index]);
    });
  };

  const loadIntoEditor = (
    superSource: StoredSuperSource | null | undefined,
    motion?: StoredMotionRecord | null,
  ): LoadResult => {
    const boxes = superSource?.boxes;
    const key = (box: PoseSource): number =>
      typeof box.id === "number" && !Number.isNaN(box.id) ? box.id : 0;
    // Sorting is stable, so boxes with equal ids keep their stored order. The editor always has four
    // boxes: a short record leaves the remaining boxes at their defaults, boxes past the fourth are ignored.
    // Entries that are not records count as missing, so a list of nothing but those has no box either.
    const sorted = Array.isArray(boxes) ? boxes.filter(isBox).sort((a, b) => key(a) - key(b)) : [];
    if (sorted.length === 0) return { ok: false, message: NO_SUPERSOURCE_BOX };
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

    batch(() => {
      Object.assign(doc, next);
      const selected = selectedBox.value ?? 0;
      selectedBox.value = selected;
      setInspector(doc.poses[selected]);
      resetHistory();
      notifyChanged();
    });
    syncCanvas();
    return { ok: true };
  };

  const lockedRatio = (): number | null => {
    const selected = selectedBox.value;
    if (selected === null || !doc.cropAspectLinked[selected]) return null;
    return Math.max(0.01, doc.cropAspectWidths[selected]) / Math.max(0.01, doc.cropAspectHeights[selected]);
  };

  return {
    doc,
    inspector,
    selectedBox,
    activeTab,
    layoutEdited,
    revision,
    canUndo: computed(() => undoDepth.value > 0),
    canRedo: computed(() => redoDepth.value > 0),
    undoDepth,
    redoDepth,
    setSyncCanvas: (fn) => {
      redraw = fn;
    },
    syncCanvas,
    notifyChanged,
    pushHistory,
    resetHistory,
    undo: () => step(undoStack, redoStack),
    redo: () => step(redoStack, undoStack),
    commitInspector,
    commitEdit,
    select,
    deselect: () => {
      selectedBox.value = null;
    },
    selectedPose: () => {
      const selected = selectedBox.value;
      return selected === null ? null : doc.poses[selected];
    },
    setInspector,
    loadIntoEditor,
    editorSuperSource: () => ({ id: 0, boxes: doc.poses.map((pose, i) => recordFromPose(pose, i)) }),
    editorMotion: () => {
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
      };
    },
    lockedRatio,
    updateShownAspect: (index, pose) => {
      if (doc.cropAspectLinked[index]) return;
      doc.cropAspectWidths[index] = visibleAspect(pose).width;
      doc.cropAspectHeights[index] = 9;
      notifyChanged();
    },
    applyAspectLock: (pose, edge = null) => {
      const ratio = lockedRatio();
      if (ratio !== null) lockCropToRatio(pose, ratio, edge);
    },
  };
}

/** The page's one editor, shared by the stage, the inspector and the library. */
export const editor: Editor = createEditor();
