import { ArrowLeftRight } from "lucide";
import { Icon } from "../../icons/Icon";
import { editor } from "../document";
import { setSource, toggleHideCut } from "../inspectorActions";
import { sourceOptionText, sourceOptions } from "../sources";
import { sourceView } from "./views";

/** The selected box's input and how a change of input is handled. */
export function SourceGroup() {
  // Re-rendered when what it shows changes, not only with the parent.
  void sourceView.value;
  const selected = editor.selectedBox.value;
  if (selected === null) return null;
  const pose = editor.doc.poses[selected];
  const hideCut = editor.doc.sourceTransitions[selected] === "hide-cut";
  return (
    <div class="inspector-group source-group">
      <div class="group-heading">
        <span>Source</span>
        <button
          type="button"
          class={hideCut ? "field-toggle scale-toggle active" : "field-toggle scale-toggle"}
          aria-label="Hide cut"
          title="Hide cut"
          aria-pressed={hideCut}
          onClick={() => toggleHideCut(editor)}
        >
          <small>Hide cut</small>
          <Icon node={ArrowLeftRight} size={13} />
        </button>
      </div>
      <select
        aria-label="Source"
        value={String(pose.source)}
        onChange={(event) => setSource(editor, Number(event.currentTarget.value))}
      >
        {sourceOptions.value.map((option) => (
          <option key={option.id} value={String(option.id)}>
            {sourceOptionText(option)}
          </option>
        ))}
      </select>
    </div>
  );
}
