import { status } from "../connection/connection";
import { applyCurrent, applyTitle, currentPreset } from "./presets";

/** Sends the editor's layout to the switcher under the current preset. */
export function ApplyButton() {
  return (
    <button
      type="button"
      class="canvas-action apply-action"
      title={applyTitle(status.value)}
      disabled={currentPreset.value?.id === undefined}
      onClick={() => void applyCurrent()}
    >
      Apply
    </button>
  );
}
