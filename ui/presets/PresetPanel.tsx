import { ArrowDownToLine, Camera, FilePlus, Save, SquareArrowOutUpRight, Upload } from "lucide";
import { useRef } from "preact/hooks";
import { Icon } from "../icons/Icon";
import { editor } from "../editor/document";
import { livePresetIds, status } from "../connection/connection";
import { PresetRow } from "./PresetRow";
import {
  captureFromSwitcher,
  createFromEditor,
  currentPreset,
  exportCurrent,
  importPresetText,
  library,
  recallSummary,
  takeLiveLayout,
  updateCurrent,
} from "./presets";
import "./presets.css";

/** The preset library: heading with its actions, the current preset, and the list. */
export function PresetPanel() {
  const importInput = useRef<HTMLInputElement>(null);
  const current = currentPreset.value;
  const presets = library.value;
  const live = livePresetIds.value;
  const edited = editor.layoutEdited.value;

  const onImport = (input: HTMLInputElement): void => {
    const file = input.files?.[0];
    if (!file) return;
    // Emptied in every case, so that choosing the same file again imports it again.
    void importPresetText(() => file.text()).finally(() => {
      input.value = "";
    });
  };

  return (
    <section class="preset-panel">
      <div class="preset-heading">
        <h2>Presets{edited ? " *" : ""}</h2>
        <div class="preset-heading-actions">
          <button type="button" class="panel-action" onClick={() => void createFromEditor()}>
            <Icon node={FilePlus} size={11} />
            New
          </button>
          <button
            type="button"
            class="panel-action"
            disabled={status.value === undefined}
            onClick={() => void captureFromSwitcher()}
          >
            <Icon node={Camera} size={11} />
            Capture
          </button>
          <button
            type="button"
            class="panel-action"
            title="Load the layout on air into the editor, without storing a preset"
            disabled={status.value === undefined}
            onClick={() => void takeLiveLayout()}
          >
            <Icon node={ArrowDownToLine} size={11} />
            Take live layout
          </button>
          <button type="button" class="panel-action" onClick={() => importInput.current?.click()}>
            <Icon node={Upload} size={11} />
            Import
          </button>
          <input
            ref={importInput}
            type="file"
            class="import-preset"
            aria-label="Import preset"
            accept="application/json,.json"
            hidden
            onChange={(event) => onImport(event.currentTarget)}
          />
        </div>
      </div>
      {recallSummary.value !== "" && <p class="recall-summary">{recallSummary.value}</p>}
      {current !== undefined && (
        <div class="preset-actions">
          <span class="current-preset-name" title={current.name}>
            {current.name}
          </span>
          <button
            type="button"
            aria-label="Update preset"
            title="Update preset"
            disabled={!edited}
            onClick={() => void updateCurrent()}
          >
            <Icon node={Save} size={13} />
            Update
          </button>
          <button
            type="button"
            aria-label="Export preset"
            title="Export preset"
            onClick={() => void exportCurrent()}
          >
            <Icon node={SquareArrowOutUpRight} size={13} />
            Export
          </button>
        </div>
      )}
      {presets.length === 0 && <p class="empty-presets">No captured presets</p>}
      <ul class="preset-list">
        {presets.map((preset) => (
          <PresetRow
            key={preset.id}
            preset={preset}
            current={current?.id === preset.id}
            live={live.includes(preset.id)}
          />
        ))}
      </ul>
    </section>
  );
}
