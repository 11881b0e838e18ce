// The page's half of the close and quit interlock: the shell holds a close or a quit back until
// the page approves it, and the page asks first when there are unsaved changes. A show dropped
// on the window replaces the library the same way a close would lose it, so it asks too.
import { signal } from "@preact/signals-core";
import { isInsideShell } from "../shell/bridge";
import { approveClose as approveCloseCommand, approveQuit as approveQuitCommand } from "../shell/commands";
import { closeWindow } from "../shell/platform";
import { errorMessage, generalError, promptError } from "../errors/errors";
import { hasUnsavedChanges, OpenFailures, openShowPath, saveShow } from "./shows";

export type CloseAction = "close" | "quit" | "open";

export const closePromptShown = signal(false);
/** What the prompt continues with once the user has saved or discarded. */
export const pendingCloseAction = signal<CloseAction>("close");
/** The prompt's save is running; its buttons wait for it. */
export const promptSaving = signal(false);
/** The show that an "open" continues with. */
let pendingOpenPath = "";

/** Shows the prompt for `action` (the shell's request, or the debug query outside the shell). */
export function showClosePrompt(action: CloseAction): void {
  pendingCloseAction.value = action;
  closePromptShown.value = true;
}

/**
 * A close of the main window or a quit, held back by the shell: approved at once without
 * unsaved changes, otherwise asked about. A request while the prompt is up only changes what
 * the prompt will continue with.
 */
export async function requestClose(action: CloseAction): Promise<void> {
  pendingCloseAction.value = action;
  if (closePromptShown.value) return;
  if (hasUnsavedChanges.value) {
    showClosePrompt(action);
    return;
  }
  await continueClose();
}

/**
 * A show dropped on the window: opened at once without unsaved changes, otherwise asked about
 * first. A drop while the prompt is up is dropped, so a pending close or quit stays what it was.
 */
export async function requestOpenShow(path: string): Promise<void> {
  if (closePromptShown.value) return;
  pendingOpenPath = path;
  pendingCloseAction.value = "open";
  if (hasUnsavedChanges.value) {
    showClosePrompt("open");
    return;
  }
  await continueClose();
}

/** Lets the pending close, quit or open go ahead; outside the shell there is nothing to approve. */
async function continueClose(): Promise<void> {
  closePromptShown.value = false;
  if (pendingCloseAction.value === "open") {
    generalError.value = "";
    await openShowPath(pendingOpenPath, OpenFailures.Report);
    return;
  }
  if (!isInsideShell()) return;
  try {
    if (pendingCloseAction.value === "quit") {
      await approveQuitCommand();
    } else {
      await approveCloseCommand();
      await closeWindow();
    }
  } catch (error) {
    generalError.value = errorMessage(error);
  }
}

/** "Save": the window goes only once the show is saved; a cancelled save dialog keeps the prompt. */
export async function promptSave(): Promise<void> {
  if (promptSaving.value) return;
  promptError.value = "";
  promptSaving.value = true;
  let saved: boolean;
  try {
    saved = await saveShow();
  } finally {
    promptSaving.value = false;
  }
  if (saved) {
    await continueClose();
  } else if (generalError.value !== "") {
    promptError.value = generalError.value;
  }
}

/** "Don't Save": the changes are dropped with the window. */
export function promptDontSave(): Promise<void> {
  return continueClose();
}

/** "Cancel": nothing goes to the shell, so the window stays and the application keeps running. */
export function promptCancel(): void {
  closePromptShown.value = false;
}
