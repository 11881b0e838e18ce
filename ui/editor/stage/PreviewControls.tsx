import { editor } from "../document";
import { NumberInput } from "../inspector/NumberField";
import { setMasterDuration } from "../motionActions";
import { masterDurationView } from "../inspector/views";
import { playPreview, previewPlaying } from "./preview";

/** The master duration of the layout's motion and the Preview button, in the canvas toolbar. */
export function PreviewControls() {
  void masterDurationView.value;
  return (
    <>
      <label class="master-duration">
        Transition
        <NumberInput
          class="value-input duration-input"
          label="Preset transition duration"
          min={0}
          step={50}
          value={editor.doc.transitionDurationMs}
          onValue={(value) => setMasterDuration(editor, value)}
        />
        <small>ms</small>
      </label>
      <button
        type="button"
        class="canvas-action preview-action"
        title="Preview the current editor layout"
        disabled={previewPlaying.value}
        onClick={() => void playPreview()}
      >
        Preview
      </button>
    </>
  );
}
