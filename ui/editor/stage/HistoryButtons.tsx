import { Redo2, Undo2 } from "lucide";
import { Icon } from "../../icons/Icon";
import { editor } from "../document";

/** Undo and Redo at the left of the canvas toolbar. */
export function HistoryButtons() {
  return (
    <div class="canvas-actions" role="group" aria-label="Canvas actions">
      <button
        type="button"
        class="history-button"
        aria-label="Undo"
        title="Undo"
        disabled={!editor.canUndo.value}
        onClick={() => editor.undo()}
      >
        <Icon node={Undo2} size={13} />
      </button>
      <button
        type="button"
        class="history-button"
        aria-label="Redo"
        title="Redo"
        disabled={!editor.canRedo.value}
        onClick={() => editor.redo()}
      >
        <Icon node={Redo2} size={13} />
      </button>
    </div>
  );
}
