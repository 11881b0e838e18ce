import { useEffect, useRef } from "preact/hooks";
import { closePromptShown, promptCancel, promptDontSave, promptSave, promptSaving } from "./close-prompt";
import "./shows.css";

/** Keeps Tab and Shift+Tab on the prompt's buttons, and lets Escape cancel. */
function onPromptKey(event: KeyboardEvent, dialog: HTMLElement | null): void {
  if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    promptCancel();
    return;
  }
  if (event.key !== "Tab" || !dialog) return;
  const buttons = [...dialog.querySelectorAll<HTMLButtonElement>("button:not(:disabled)")];
  const first = buttons[0];
  const last = buttons[buttons.length - 1];
  if (!first || !last) return;
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}

/** The unsaved-changes question, over the whole window, while a close or quit waits for it. */
export function ClosePrompt() {
  const shown = closePromptShown.value;
  const dialog = useRef<HTMLDialogElement>(null);
  const save = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!shown) return;
    // The keyboard starts in the prompt and goes back where it was once the prompt is gone.
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    save.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, [shown]);

  const saving = promptSaving.value;
  useEffect(() => {
    // The buttons are disabled while a save runs, which drops the keyboard focus out of the prompt;
    // after a cancelled or failed save it goes back to Save, so Return tries again.
    if (!shown || saving || !dialog.current) return;
    if (!dialog.current.contains(document.activeElement)) save.current?.focus();
  }, [shown, saving]);

  if (!shown) return null;
  return (
    <div class="close-prompt-backdrop" role="presentation">
      <dialog
        ref={dialog}
        open
        class="close-prompt"
        aria-labelledby="close-prompt-title"
        onKeyDown={(event) => onPromptKey(event, dialog.current)}
      >
        <h2 id="close-prompt-title">Save changes to this show?</h2>
        <p>Your presets or connection settings have changed.</p>
        <div class="close-prompt-actions">
          <button
            ref={save}
            type="button"
            class="close-prompt-save"
            disabled={saving}
            onClick={() => void promptSave()}
          >
            Save
          </button>
          <button
            type="button"
            class="close-prompt-discard"
            disabled={saving}
            onClick={() => void promptDontSave()}
          >
            Don't Save
          </button>
          <button type="button" class="close-prompt-cancel" disabled={saving} onClick={promptCancel}>
            Cancel
          </button>
        </div>
      </dialog>
    </div>
  );
}
