import { Check, Pencil, X } from "lucide";
import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { Icon } from "../icons/Icon";
import { PresetThumbnail } from "./PresetThumbnail";
import {
  cancelRename,
  commitRename,
  deleteClick,
  deletePending,
  loadPresetAction,
  renameTarget,
  renameText,
  startRename,
} from "./presets";
import type { PresetSummary } from "../daemon/records";

const NAME_MAX_LENGTH = 80;

/** `createdAt` in the user's locale, medium date and time; an unreadable date shows as stored. */
export function presetDate(createdAt: string): string {
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return createdAt;
  return date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "medium" });
}

// Nothing done inside the rename editor may load the preset or reach the window's shortcuts.
const keepInside = (event: Event): void => event.stopPropagation();

function RenameEditor({ preset }: { preset: PresetSummary }) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>): void => {
    event.stopPropagation();
    if (event.key === "Enter") {
      event.preventDefault();
      void commitRename();
    } else if (event.key === "Escape") {
      event.preventDefault();
      cancelRename();
    }
  };
  return (
    <span class="preset-rename-editor">
      <input
        ref={field}
        type="text"
        class="preset-name-input"
        aria-label="Rename preset"
        maxLength={NAME_MAX_LENGTH}
        value={renameText.value}
        onInput={(event) => {
          renameText.value = event.currentTarget.value;
        }}
        onKeyDown={onKeyDown}
        onKeyUp={keepInside}
        onClick={keepInside}
      />
      <button
        type="button"
        class="preset-icon-button"
        title="Save name"
        aria-label={`Save ${preset.name} name`}
        disabled={renameText.value.trim() === ""}
        onClick={(event) => {
          event.stopPropagation();
          void commitRename();
        }}
      >
        <Icon node={Check} size={13} />
      </button>
      <button
        type="button"
        class="preset-icon-button"
        title="Cancel rename"
        aria-label="Cancel rename"
        onClick={(event) => {
          event.stopPropagation();
          cancelRename();
        }}
      >
        <Icon node={X} size={13} />
      </button>
    </span>
  );
}

interface PresetRowProps {
  preset: PresetSummary;
  current: boolean;
  live: boolean;
}

/** One preset: thumbnail, name with its date or the rename editor, and the two-click delete. */
export function PresetRow({ preset, current, live }: PresetRowProps) {
  const renaming = renameTarget.value === preset.id;
  const armed = deletePending.value === preset.id;
  const rowClass = ["preset-row", current && "editor-preset", live && "live-preset"]
    .filter(Boolean)
    .join(" ");
  const load = (): void => void loadPresetAction(preset.id);
  const nameCell = useRef<HTMLDivElement>(null);
  const wasRenaming = useRef(false);
  // In the render that closes the editor, not after the next paint: a key pressed in between
  // would otherwise reach the page instead of the row.
  useLayoutEffect(() => {
    // The rename field held the keyboard and took it along when it closed; it goes back to the name.
    const focusLost = document.activeElement === null || document.activeElement === document.body;
    if (wasRenaming.current && !renaming && focusLost) nameCell.current?.focus();
    wasRenaming.current = renaming;
  }, [renaming]);
  return (
    <li class={rowClass}>
      <button type="button" class="preset-thumbnail-button" aria-label={`Load ${preset.name}`} onClick={load}>
        <PresetThumbnail preset={preset} />
      </button>
      <div
        ref={nameCell}
        class={current ? "preset-name active-preset" : "preset-name"}
        role="button"
        tabIndex={0}
        aria-label={`Load ${preset.name}`}
        onClick={load}
        onKeyDown={(event) => {
          if (event.target !== event.currentTarget) return;
          if (event.key !== "Enter" && event.key !== " ") return;
          // Space would otherwise scroll the page.
          event.preventDefault();
          load();
        }}
      >
        {renaming ? (
          <RenameEditor preset={preset} />
        ) : (
          <span class="preset-name-view">
            <span class="preset-name-text">{preset.name}</span>
            <button
              type="button"
              class="preset-rename"
              title="Rename preset"
              aria-label={`Rename ${preset.name}`}
              onClick={(event) => {
                event.stopPropagation();
                startRename(preset);
              }}
            >
              <Icon node={Pencil} size={12} />
            </button>
          </span>
        )}
        <small class="preset-date">{presetDate(preset.createdAt)}</small>
      </div>
      <button
        type="button"
        class={armed ? "delete-preset confirm-delete" : "delete-preset"}
        title={armed ? `Confirm delete ${preset.name}` : `Delete ${preset.name}`}
        aria-label={armed ? `Confirm delete ${preset.name}` : `Delete ${preset.name}`}
        onClick={() => void deleteClick(preset.id)}
      >
        <Icon node={X} size={12} />
      </button>
    </li>
  );
}
