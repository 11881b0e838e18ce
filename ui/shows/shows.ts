// Saving and opening show files, and whether anything changed since the last save or open.
// Inside the shell the native dialogs, file access and the recent list are used; outside it
// a save becomes a download and opening is not offered.
import { computed } from "@preact/signals-core";
import { editor } from "../editor/document";
import { squareCount, squareGrid, widescreenCount } from "../editor/grid";
import { isInsideShell } from "../shell/bridge";
import { getMostRecentFile, recordRecentFile } from "../shell/commands";
import { openFileDialog, readTextFile, saveFileDialog, writeTextFile } from "../shell/platform";
import { daemonClient } from "../daemon/client";
import { frameRate, hostText, settingsChanged, takeSavedSuperSource } from "../connection/connection";
import { offerDownload } from "../presets/download";
import { errorMessage, generalError } from "../errors/errors";
import { currentPreset, library, libraryChanged, loadPresetAction } from "../presets/presets";
import type { PresetRecord, SettingsRecord } from "../daemon/records";
import { parseShow, presetToOpen, serializeShow, withUnstoredEdits } from "./show-file";

export const SHOW_FILE_NAME = "isoquad-show.isoquad";
export const SHOW_FILE_TYPE = "Isoquad show";

/** Any of the three flags: the layout, the library or the connection settings changed. */
export const hasUnsavedChanges = computed(
  () => editor.layoutEdited.value || libraryChanged.value || settingsChanged.value,
);

function clearChangeFlags(): void {
  editor.layoutEdited.value = false;
  libraryChanged.value = false;
  settingsChanged.value = false;
}

/**
 * Every preset of the library, fetched together in list order. The current preset's record
 * carries the editor's unstored changes when there are any; the daemon's copy is left alone.
 */
async function collectPresets(): Promise<PresetRecord[]> {
  const client = daemonClient();
  const presets = await Promise.all(library.value.map((summary) => client.fetchPreset(summary.id)));
  const current = currentPreset.value;
  if (current?.id === undefined || !editor.layoutEdited.value) return presets;
  const stored = await client.fetchPreset(current.id);
  return withUnstoredEdits(
    presets,
    stored,
    {
      name: current.name,
      widescreenGridSubdivisions: widescreenCount.value,
      squareGridSubdivisions: squareCount.value,
      squareGrid: squareGrid.value,
      superSource: editor.editorSuperSource(),
      motion: editor.editorMotion(),
    },
    new Date(),
  );
}

/** The connection bar's fields and the editor's SuperSource choice as a show keeps them. */
function showSettings(): SettingsRecord {
  const rate = frameRate.value;
  // Text that is no number becomes NaN, which the check before writing refuses.
  const frameRateHz = typeof rate === "number" ? rate : rate.trim() === "" ? Number.NaN : Number(rate);
  return { frameRateHz, atemHost: hostText.value.trim(), superSourceId: editor.superSourceId.value };
}

/**
 * Saves the show; true when it was saved. A cancelled save dialog is no failure: false, with
 * no message and the flags as they were.
 */
export async function saveShow(): Promise<boolean> {
  generalError.value = "";
  try {
    const text = serializeShow(showSettings(), await collectPresets());
    // A rate field still holding a refused value would give a file that cannot be opened again.
    parseShow(text);
    if (isInsideShell()) {
      const path = await saveFileDialog({
        defaultPath: SHOW_FILE_NAME,
        filters: [{ name: SHOW_FILE_TYPE, extensions: ["isoquad"] }],
      });
      if (path === null) return false;
      await writeTextFile(path, text);
      await recordRecentFile(path);
    } else {
      offerDownload(SHOW_FILE_NAME, text, "application/json");
    }
    clearChangeFlags();
    return true;
  } catch (error) {
    generalError.value = errorMessage(error);
    return false;
  }
}

/**
 * Opens a show from its text: the library and the settings are replaced, the show's SuperSource
 * chosen, the flags cleared and a preset loaded (the first, or the first made for the show's
 * SuperSource). True when the show was opened. After a failure, whatever was already replaced stays
 * replaced.
 */
export async function loadShowText(text: string): Promise<boolean> {
  generalError.value = "";
  let opened: number;
  try {
    const show = parseShow(text);
    const client = daemonClient();
    library.value = await client.replacePresets(show.presets);
    const settings = await client.saveSettings(show.settings);
    frameRate.value = settings.frameRateHz;
    hostText.value = settings.atemHost ?? "";
    // A daemon from before the choice was kept does not answer it back.
    const chosen = show.settings.superSourceId;
    if (chosen !== undefined) takeSavedSuperSource(settings.superSourceId ?? chosen);
    opened = presetToOpen(show);
  } catch (error) {
    generalError.value = errorMessage(error);
    return false;
  }
  currentPreset.value = undefined;
  clearChangeFlags();
  // The library lists the show's presets in the show's order, under the ids the daemon gave them.
  const loaded = library.value[opened];
  // A failed load reports itself and does not undo the open.
  if (loaded !== undefined) await loadPresetAction(loaded.id);
  return true;
}

/** Whether a failure to read the file or to record it in the recent list is reported. */
export enum OpenFailures {
  Report,
  /** The reopen at start-up: a show that has gone away is skipped without a word. */
  Drop,
}

/** Opens the show at `path` and records it as the most recent. */
export async function openShowPath(path: string, failures: OpenFailures): Promise<void> {
  let text: string;
  try {
    text = await readTextFile(path);
  } catch (error) {
    if (failures === OpenFailures.Report) generalError.value = errorMessage(error);
    return;
  }
  if (!(await loadShowText(text))) return;
  try {
    await recordRecentFile(path);
  } catch (error) {
    if (failures === OpenFailures.Report) generalError.value = errorMessage(error);
  }
}

/** The menu's "Open Show...": one file, chosen in the native open dialog. */
export async function openShowWithDialog(): Promise<void> {
  generalError.value = "";
  let path: string | null;
  try {
    path = await openFileDialog({ filters: [{ name: SHOW_FILE_TYPE, extensions: ["isoquad", "json"] }] });
  } catch (error) {
    generalError.value = errorMessage(error);
    return;
  }
  if (path !== null) await openShowPath(path, OpenFailures.Report);
}

/** Start-up's reopen of the newest recent show; nothing is said when there is none to open. */
export async function reopenMostRecentShow(): Promise<void> {
  let path: string | null;
  try {
    path = await getMostRecentFile();
  } catch {
    return;
  }
  if (typeof path === "string" && path !== "") await openShowPath(path, OpenFailures.Drop);
}
