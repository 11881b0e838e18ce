// The editor: its document, selection and undo history, the one model that the stage, the
// inspector and the presets share. It is plain data plus a few signals so that it runs in Node
// and components re-render from `revision` without copying the document. The document's data
// and its records live beside it and are exported from here as well, so callers import one module.
import { type ReadonlySignal, type Signal, batch, computed, signal } from "@preact/signals-core";
import {
  type BoxPose,
  type CropEdge,
  type PoseGeometry,
  type SuperSourceRecord,
  lockCropToRatio,
  visibleAspect,
} from "./geometry";
import {
  type BoxIndex,
  type EditorDocument,
  BOX_INDEXES,
  NO_SUPERSOURCE_BOX,
  copyCrop,
  copyDocument,
  copyGeometry,
  copyPose,
  defaultDocument,
  perBox,
  posesEqual,
  snapshotIfChanged,
} from "./documentData";
import {
  type MotionRecord,
  type StoredMotionRecord,
  type StoredSuperSource,
  documentFromStored,
  motionRecordOf,
  superSourceRecordOf,
} from "./documentRecords";
import { type SuperSourceId, superSourceIdOf } from "./superSources";
import { type Look, artsEqual, bordersEqual, boxBordersEqual, copyPart } from "./look";

export * from "./documentData";
export * from "./documentRecords";
export * from "./superSources";

/** Writes deep copies of every field of `source` into `target`, keeping `target` itself. */
function assignDocument(target: EditorDocument, source: EditorDocument): void {
  Object.assign(target, copyDocument(source));
}

export type LoadResult = { ok: true } | { ok: false; message: string };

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
  /**
   * The SuperSource the layout is for. It is where Preview, Capture and Apply go, not part of the
   * layout's history: undo leaves it, and loading a preset takes the one its record names.
   */
  readonly superSourceId: Signal<SuperSourceId>;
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
   * Replaces the document with a stored layout and its motion record (or none), empties the history
   * and chooses the layout's SuperSource (the first when its id names none). Fails, changing
   * nothing, when the layout has no box. Leaves `layoutEdited` alone.
   */
  loadIntoEditor(
    superSource: StoredSuperSource | null | undefined,
    motion?: StoredMotionRecord | null,
  ): LoadResult;
  /**
   * Puts each box of `poses` (a box given as null keeps its pose) and each part of `look` that is
   * given into the document, keeping the motion, as one edit of the history; answers false, changing
   * nothing, when the document already holds all of it. A border taken replaces the other kind.
   */
  takeLayout(poses: readonly (BoxPose | null)[], look?: Look): boolean;
  /** The SuperSource record of the document for the chosen SuperSource, for the daemon. */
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
  const superSourceId = signal<SuperSourceId>(0);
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
    const next = documentFromStored(superSource, motion);
    if (next === null) return { ok: false, message: NO_SUPERSOURCE_BOX };

    batch(() => {
      Object.assign(doc, next);
      superSourceId.value = superSourceIdOf(superSource?.id);
      const selected = selectedBox.value ?? 0;
      selectedBox.value = selected;
      setInspector(doc.poses[selected]);
      resetHistory();
      notifyChanged();
    });
    syncCanvas();
    return { ok: true };
  };

  const takeLayout = (poses: readonly (BoxPose | null)[], look?: Look): boolean => {
    const changed = BOX_INDEXES.filter((t) => {
      const pose = poses[t];
      return pose !== undefined && pose !== null && !posesEqual(pose, doc.poses[t]);
    });
    const taken = lookTaken(doc, look);
    if (changed.length === 0 && taken === null) return false;
    batch(() => {
      if (taken !== null) Object.assign(doc, taken);
      for (const t of changed) {
        doc.poses[t] = copyPose(poses[t] as BoxPose);
        // An unlocked aspect shows the new crop's; a locked one is kept for the next crop.
        if (!doc.cropAspectLinked[t]) {
          const aspect = visibleAspect(doc.poses[t]);
          doc.cropAspectWidths[t] = aspect.width;
          doc.cropAspectHeights[t] = aspect.height;
        }
      }
      const selected = selectedBox.value;
      if (selected !== null) setInspector(doc.poses[selected]);
      commitEdit();
    });
    return true;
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
    superSourceId,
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
    takeLayout,
    editorSuperSource: () => superSourceRecordOf(doc, superSourceId.value),
    editorMotion: () => motionRecordOf(doc),
    lockedRatio,
    updateShownAspect: (index, pose) => {
      if (doc.cropAspectLinked[index]) return;
      const width = visibleAspect(pose).width;
      if (doc.cropAspectWidths[index] === width && doc.cropAspectHeights[index] === 9) return;
      doc.cropAspectWidths[index] = width;
      doc.cropAspectHeights[index] = 9;
      notifyChanged();
    },
    applyAspectLock: (pose, edge = null) => {
      const ratio = lockedRatio();
      if (ratio !== null) lockCropToRatio(pose, ratio, edge);
    },
  };
}

/** The look fields of `doc` once the given parts of `look` are taken, or null when they hold it already. */
function lookTaken(doc: EditorDocument, look: Look | undefined): Pick<EditorDocument, keyof Look> | null {
  if (look === undefined) return null;
  const taken: Pick<EditorDocument, keyof Look> = {
    art: look.art ?? doc.art,
    border: doc.border,
    boxBorders: doc.boxBorders,
  };
  if (look.border !== null) {
    taken.border = look.border;
    taken.boxBorders = perBox(() => null);
  } else if (look.boxBorders.some((border) => border !== null)) {
    taken.border = null;
    taken.boxBorders = perBox((t) => look.boxBorders[t]);
  }
  const same =
    artsEqual(taken.art, doc.art) &&
    bordersEqual(taken.border, doc.border) &&
    BOX_INDEXES.every((t) => boxBordersEqual(taken.boxBorders[t], doc.boxBorders[t]));
  if (same) return null;
  return {
    art: copyPart(taken.art),
    border: copyPart(taken.border),
    boxBorders: perBox((t) => copyPart(taken.boxBorders[t])),
  };
}

/** The page's one editor, shared by the stage, the inspector and the library. */
export const editor: Editor = createEditor();
