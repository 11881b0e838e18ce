import type { ComponentChildren } from "preact";
import { BOX_INDEXES, editor } from "../document";
import { setEnabled } from "../inspectorActions";
import { deselectBox, forgetLastHit, selectBox } from "../stage/stage";
import { BoxBorderGroup } from "./BoxBorderGroup";
import { LookSection } from "./LookSection";
import { ScaleCrop } from "./ScaleCrop";
import { SourceGroup } from "./SourceGroup";
import { inspectorView } from "./views";
import "./inspector.css";

interface InspectorProps {
  /** The selected box's motion groups, shown between the Source group and "Scale & Crop". */
  motion?: ComponentChildren;
}

/**
 * The inspector: heading with the box tabs and the Look tab, then the selected box's groups, or,
 * with no box selected, the look of the whole SuperSource.
 */
export function Inspector({ motion }: InspectorProps) {
  void inspectorView.value;
  const selected = editor.selectedBox.value;
  const activeTab = editor.activeTab.value;
  const pose = selected === null ? null : editor.doc.poses[selected];
  return (
    <section>
      <div class="inspector-heading">
        <h2>{selected === null ? "Look" : `Box ${selected + 1}`}</h2>
        <div class="box-tabs">
          {BOX_INDEXES.map((index) => (
            <button
              key={index}
              type="button"
              class={selected !== null && index === activeTab ? "active-preset" : undefined}
              onClick={() => {
                editor.activeTab.value = index;
                forgetLastHit();
                selectBox(index);
              }}
            >
              {index + 1}
            </button>
          ))}
          <button
            type="button"
            class={selected === null ? "look-tab active-preset" : "look-tab"}
            title="The art and border of the whole SuperSource"
            onClick={() => {
              forgetLastHit();
              deselectBox();
            }}
          >
            Look
          </button>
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
      {pose?.enabled && <BoxBorderGroup />}
      {selected === null && <LookSection />}
    </section>
  );
}
