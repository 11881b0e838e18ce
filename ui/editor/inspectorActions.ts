// What the inspector's controls do to the editor: each writes the inspector copy or the document
// and ends with `commitInspector` or `commitEdit`. Every function takes the editor it acts on.
import { keepVisibleWidth } from "./cropEditor";
import { copyGeometry, type Editor } from "./document";
import type { CropEdge, PoseGeometry } from "./geometry";

/** The crop side each crop edge handle or field changes. */
export const CROP_SIDES = { mt: "top", mr: "right", mb: "bottom", ml: "left" } as const;

/** Locks the selected box's aspect and reshapes the inspector copy's crop to it. */
export function applyLockedAspect(editor: Editor): void {
  const selected = editor.selectedBox.value;
  if (selected === null) return;
  editor.doc.cropAspectLinked[selected] = true;
  editor.applyAspectLock(editor.inspector, null);
  editor.commitInspector();
}

/** A shortcut: sets both terms, locks, and reshapes the crop. */
export function setAspect(editor: Editor, width: number, height: number): void {
  const selected = editor.selectedBox.value;
  if (selected === null) return;
  editor.doc.cropAspectWidths[selected] = width;
  editor.doc.cropAspectHeights[selected] = height;
  applyLockedAspect(editor);
}

/** Typing a term also locks the aspect. */
export function setAspectTerm(editor: Editor, term: "width" | "height", value: number): void {
  const selected = editor.selectedBox.value;
  if (selected === null) return;
  if (term === "width") editor.doc.cropAspectWidths[selected] = value;
  else editor.doc.cropAspectHeights[selected] = value;
  applyLockedAspect(editor);
}

/** The link button. Locking does not change the crop at once; unlocking shows the visible aspect. */
export function toggleAspectLink(editor: Editor): void {
  const selected = editor.selectedBox.value;
  if (selected === null) return;
  const linked = !editor.doc.cropAspectLinked[selected];
  editor.doc.cropAspectLinked[selected] = linked;
  if (!linked) editor.updateShownAspect(selected, editor.inspector);
  editor.commitEdit();
}

/**
 * Ends a crop change of the inspector copy: shaped by the lock, and, when the change came from
 * the crop editor (`previous` given) under a locked aspect, keeping the visible width and centre.
 */
export function cropEdit(editor: Editor, edge: CropEdge, previous: PoseGeometry | null): void {
  editor.applyAspectLock(editor.inspector, edge);
  const selected = editor.selectedBox.value;
  if (previous && selected !== null && editor.doc.cropAspectLinked[selected]) {
    keepVisibleWidth(previous, editor.inspector);
  }
  if (selected !== null) editor.updateShownAspect(selected, editor.inspector);
  editor.commitInspector();
}

/** A crop field: the typed crop is shaped by the lock but does not resize the box. */
export function setCropValue(editor: Editor, edge: CropEdge, value: number): void {
  editor.inspector.crop[CROP_SIDES[edge]] = value;
  cropEdit(editor, edge, null);
}

/** A crop editor handle: sets one side, then keeps the visible width when locked. */
export function setHandleCrop(editor: Editor, edge: CropEdge, value: number): void {
  const previous = copyGeometry(editor.inspector);
  editor.inspector.crop[CROP_SIDES[edge]] = value;
  cropEdit(editor, edge, previous);
}

/** Size, X and Y fields and the size slider. */
export function setGeometry(editor: Editor, field: "size" | "x" | "y", value: number): void {
  editor.inspector[field] = value;
  editor.commitInspector();
}

/** The Enabled checkbox. */
export function setEnabled(editor: Editor, enabled: boolean): void {
  const pose = editor.selectedPose();
  if (!pose) return;
  pose.enabled = enabled;
  editor.commitEdit();
}

/** The Source list. */
export function setSource(editor: Editor, source: number): void {
  const pose = editor.selectedPose();
  if (!pose) return;
  pose.source = source;
  editor.commitEdit();
}

/** The "Hide cut" toggle: a history step of its own; nothing on the stage changes. */
export function toggleHideCut(editor: Editor): void {
  const selected = editor.selectedBox.value;
  if (selected === null || !editor.doc.poses[selected].enabled) return;
  const transitions = editor.doc.sourceTransitions;
  transitions[selected] = transitions[selected] === "hide-cut" ? "cut-midpoint" : "hide-cut";
  editor.pushHistory();
  editor.layoutEdited.value = true;
}
