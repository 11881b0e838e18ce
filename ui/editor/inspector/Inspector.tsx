import type { ComponentChildren } from "preact";
import { BOX_INDEXES, editor } from "../document";
import { setEnabled } from "../inspectorActions";
import { forgetLastHit, selectBox } from "../stage/stage";
import { ScaleCrop } from "./ScaleCrop";
import { SourceGroup } from "./SourceGroup";
import { inspectorView } from "./views";
import "./inspector.css";

interface InspectorProps {
  /** The selected box's motion groups, shown between the Source group and "Scale & Crop". */
  motion?: ComponentChildren;
}

/** The box inspector: heading with the box tabs, then the selected box's groups. */
export function Inspector({ motion }: InspectorProps) {
  void inspectorView.value;
  const selected = editor.selectedBox.value;
  const activeTab = editor.activeTab.value;
  const pose = selected === null ? null : editor.doc.poses[selected];
  return (
    <section>
      <div class="inspector-heading">
        <h2>{selected === null ? "No selection" : `Box ${selected + 1}`}</h2>
        <div class="box-tabs">
          {BOX_INDEXES.map((index) => (
            <button
              key={index}
              type="button"
              class={index === activeTab ? "active-preset" : undefined}
              onClick={() => {
                editor.activeTab.value = index;
                forgetLastHit();
                selectBox(index);
              }}
            >
              {index + 1}
            </button>
          ))}
        </div>
      </div>
      {pose && (
        <label class="field check-field">
          <input
            type="checkbox"
            checked={pose.enabled}
            onChange={(event) => setEnabled(editor, event.currentTarget.checked)}
          />
          Enabled
        </label>
      )}
      {pose?.enabled && <SourceGroup />}
      {pose && motion}
      {pose?.enabled && <ScaleCrop />}
    </section>
  );
}
