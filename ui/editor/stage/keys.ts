// The window's keys for the stage: undo and redo, and the arrows that nudge the selected box.
import { editor } from "../document";
import { gridColumns, gridRows, snapping } from "../grid";
import { ARROW_STEPS, nudgeRect } from "../stageRules";
import { objectVisibleRect, setObjectRect } from "./boxObjects";
import type { StageSurface } from "./stageSurface";

/** Key presses from these keep their own keys (typing, toggling, choosing). */
const FIELD_SELECTOR = 'input, select, textarea, button, [contenteditable="true"]';

/** Listens to the window's key presses for `stage`; the returned function stops listening. */
export function attachStageKeys(stage: StageSurface): () => void {
  const keyDown = (event: KeyboardEvent): void => {
    if (event.target instanceof Element && event.target.matches(FIELD_SELECTOR)) return;
    // Undo and redo are the editor's with or without a box selected: the Look section's edits too.
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "z") {
      event.preventDefault();
      if (event.shiftKey) editor.redo();
      else editor.undo();
      return;
    }
    const selected = editor.selectedBox.value;
    if (selected === null) return;
    const step = ARROW_STEPS[event.key];
    if (!step) return;
    event.preventDefault();
    const box = stage.boxes[selected];
    if (!box) return;
    setObjectRect(
      box,
      nudgeRect(objectVisibleRect(box), step, snapping.value, gridColumns.value, gridRows.value),
    );
    stage.followLabels(box);
    stage.commitObject(box);
  };
  window.addEventListener("keydown", keyDown);
  return () => window.removeEventListener("keydown", keyDown);
}
