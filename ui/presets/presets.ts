// The preset library as the page holds it: the list, the preset the editor's layout belongs to,
// the row being renamed and the armed delete, and every action of the preset panel. All storage
// goes through the daemon client, so the same code serves the daemon and the offline store.
import { signal } from "@preact/signals-core";
import { editor, posesOfRecord } from "../editor/document";
import { readLook } from "../editor/look";
import type { SuperSourceRecord } from "../editor/geometry";
import { squareCount, squareGrid, subdivisionValue, widescreenCount } from "../editor/grid";
import { redrawGrid } from "../editor/stage/stage";
import { SUPERSOURCE_UNAVAILABLE } from "../editor/stage/preview";
import { daemonClient } from "../daemon/client";
import { onAirLayout } from "../daemon/live";
import {
  isConnected,
  noSuperSourceMessage,
  rememberSuperSource,
  status,
  superSourceIds,
} from "../connection/connection";
import { offerDownload } from "./download";
import { errorMessage, generalError } from "../errors/errors";
import { exportFileName } from "./export-name";
import { presetGridState } from "./grid-settings";
import { recallSummary as summariseRecall } from "./recall-summary";
import { presetLookProblem, type GridValues, type PresetSummary, type StatusRecord } from "../daemon/records";

export const DELETE_DISARM_MS = 3000;
export const NOT_A_PRESET = "The selected file is not an Isoquad preset";
export const UNTITLED_PRESET = "Untitled preset";

export interface CurrentPreset {
  id?: string;
  name?: string;
}

/** What the panel lists, in display order. */
export const library = signal<readonly PresetSummary[]>([]);
/** The preset the editor's layout belongs to, or none. */
export const currentPreset = signal<CurrentPreset | undefined>(undefined);
export const renameTarget = signal<string | undefined>(undefined);
export const renameText = signal("");
export const deletePending = signal<string | undefined>(undefined);
/** The result line of the last Apply; empty when there is none. */
export const recallSummary = signal("");
/** The library changed since the show was last saved or opened. */
export const libraryChanged = signal(false);

let deleteTimer: ReturnType<typeof setTimeout> | undefined;

/** Runs one panel action: its own message slot is cleared first, and any failure ends up there. */
async function runAction(action: () => Promise<void>): Promise<void> {
  generalError.value = "";
  try {
    await action();
  } catch (error) {
    generalError.value = errorMessage(error);
  }
}

/** The editor's grid settings as a preset carries them. */
export function editorGridValues(): GridValues {
  return {
    widescreenGridSubdivisions: widescreenCount.value,
    squareGridSubdivisions: squareCount.value,
    squareGrid: squareGrid.value,
  };
}

function putFirst(summary: PresetSummary): void {
  library.value = [summary, ...library.value.filter((entry) => entry.id !== summary.id)];
}

function replaceEntry(summary: PresetSummary): void {
  library.value = library.value.map((entry) => (entry.id === summary.id ? summary : entry));
}

function localTime(): string {
  return new Date().toLocaleTimeString();
}

/** Loads a preset into the editor with its grid; throws with the one-line message on failure. */
export async function loadPreset(id: string): Promise<void> {
  const record = await daemonClient().fetchPreset(id);
  const loaded = editor.loadIntoEditor(record.superSource, record.motion);
  if (!loaded.ok) throw new Error(loaded.message);
  const grid = presetGridState(record, {
    widescreenCount: widescreenCount.value,
    squareCount: squareCount.value,
    squareGrid: squareGrid.value,
    subdivisions: subdivisionValue.value,
  });
  if (grid !== "unchanged") {
    widescreenCount.value = grid.widescreenCount;
    squareCount.value = grid.squareCount;
    squareGrid.value = grid.squareGrid;
    subdivisionValue.value = grid.subdivisions;
    redrawGrid();
  }
  currentPreset.value = { id: record.id, name: record.name };
  editor.layoutEdited.value = false;
  // The preset chose its SuperSource; the next start begins on it too.
  void rememberSuperSource();
}

export const loadPresetAction = (id: string): Promise<void> => runAction(() => loadPreset(id));

export const createFromEditor = (): Promise<void> =>
  runAction(async () => {
    const summary = await daemonClient().createPreset(
      `Layout ${localTime()}`,
      editor.editorSuperSource(),
      editor.editorMotion(),
      editorGridValues(),
    );
    putFirst(summary);
    currentPreset.value = { id: summary.id, name: summary.name };
    editor.layoutEdited.value = false;
    libraryChanged.value = true;
  });

export const captureFromSwitcher = (): Promise<void> =>
  runAction(async () => {
    const chosen = editor.superSourceId.value;
    const unavailable = noSuperSourceMessage(status.value, superSourceIds.value, chosen, "capture");
    if (unavailable) throw new Error(unavailable);
    const summary = await daemonClient().capturePreset(`Captured ${localTime()}`, editorGridValues(), chosen);
    putFirst(summary);
    libraryChanged.value = true;
    await loadPreset(summary.id);
  });

/** The chosen SuperSource as it is on air: as the event stream told it, or else read from the daemon. */
async function layoutOnAir(chosen: number): Promise<SuperSourceRecord> {
  const streamed = onAirLayout(chosen);
  if (streamed) return streamed;
  const state = await daemonClient().fetchState();
  const read = (Array.isArray(state.superSources) ? state.superSources : []).find(
    (entry) => entry?.id === chosen,
  );
  if (!read) throw new Error(SUPERSOURCE_UNAVAILABLE);
  return read;
}

/**
 * Take live layout: the chosen SuperSource's layout on air, its art and borders with it, becomes the
 * editor's, as one edit that undo takes back; the motion stays, and no preset is stored.
 */
export const takeLiveLayout = (): Promise<void> =>
  runAction(async () => {
    const chosen = editor.superSourceId.value;
    const unavailable = noSuperSourceMessage(status.value, superSourceIds.value, chosen, "take");
    if (unavailable) throw new Error(unavailable);
    const onAir = await layoutOnAir(chosen);
    editor.takeLayout(posesOfRecord(onAir), readLook(onAir));
  });

/** Whether a parsed file looks like a single exported preset. */
export function isPresetFile(value: unknown): value is Record<string, unknown> & { name: string } {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as { name?: unknown }).name === "string" &&
    (value as { superSource?: unknown }).superSource !== undefined
  );
}

/** Imports a preset from the text of a chosen file. */
export const importPresetText = (readText: () => Promise<string>): Promise<void> =>
  runAction(async () => {
    const value: unknown = JSON.parse(await readText());
    if (!isPresetFile(value)) throw new Error(NOT_A_PRESET);
    // The daemon answers a refused preset with its status alone: the page names the look's fault.
    const problem = presetLookProblem(value.superSource, value.motion);
    if (problem !== undefined) throw new Error(`${NOT_A_PRESET}: ${problem}`);
    const grid: GridValues = {};
    // Fields left out of the file stay out of the request.
    for (const key of ["widescreenGridSubdivisions", "squareGridSubdivisions", "squareGrid"] as const) {
      if (key in value) (grid as Record<string, unknown>)[key] = value[key];
    }
    const summary = await daemonClient().createPreset(
      value.name,
      value.superSource as SuperSourceRecord,
      value.motion as object | undefined,
      grid,
    );
    putFirst(summary);
    libraryChanged.value = true;
    await loadPreset(summary.id);
  });

export const updateCurrent = (): Promise<void> =>
  runAction(async () => {
    const current = currentPreset.value;
    if (current?.id === undefined) return;
    const summary = await daemonClient().updatePreset(
      current.id,
      current.name ?? UNTITLED_PRESET,
      editor.editorSuperSource(),
      editor.editorMotion(),
      editorGridValues(),
    );
    replaceEntry(summary);
    editor.layoutEdited.value = false;
    libraryChanged.value = true;
  });

export const exportCurrent = (): Promise<void> =>
  runAction(async () => {
    const id = currentPreset.value?.id;
    if (id === undefined) return;
    const record = await daemonClient().fetchPreset(id);
    offerDownload(exportFileName(record.name), JSON.stringify(record, null, 2), "application/json");
  });

export function startRename(summary: PresetSummary): void {
  renameTarget.value = summary.id;
  renameText.value = summary.name;
}

export function cancelRename(): void {
  renameTarget.value = undefined;
  renameText.value = "";
}

export const commitRename = (): Promise<void> => {
  const id = renameTarget.value;
  const name = renameText.value.trim();
  if (id === undefined || name === "") return Promise.resolve();
  return runAction(async () => {
    const client = daemonClient();
    const record = await client.fetchPreset(id);
    const summary = await client.updatePreset(record.id, name, record.superSource, record.motion, {
      widescreenGridSubdivisions: record.widescreenGridSubdivisions,
      squareGridSubdivisions: record.squareGridSubdivisions,
      squareGrid: record.squareGrid,
    });
    replaceEntry(summary);
    if (currentPreset.value?.id === summary.id) currentPreset.value = { ...currentPreset.value, name };
    libraryChanged.value = true;
    if (renameTarget.value === id) cancelRename();
  });
};

function disarm(): void {
  clearTimeout(deleteTimer);
  deleteTimer = undefined;
  deletePending.value = undefined;
}

/** The first click arms a row's delete for three seconds; a second click on the armed row deletes. */
export const deleteClick = (id: string): Promise<void> => {
  if (deletePending.value === id) {
    disarm();
    return runAction(async () => {
      await daemonClient().deletePreset(id);
      library.value = library.value.filter((entry) => entry.id !== id);
      libraryChanged.value = true;
      if (currentPreset.value?.id === id) {
        currentPreset.value = undefined;
        editor.layoutEdited.value = false;
      }
    });
  }
  clearTimeout(deleteTimer);
  deletePending.value = id;
  deleteTimer = setTimeout(() => {
    if (deletePending.value === id) disarm();
  }, DELETE_DISARM_MS);
  return Promise.resolve();
};

/**
 * The Apply button's title. Only a connected switcher that is not simulated gets the first
 * title: otherwise the recall goes to the daemon's simulated switcher, either because its mode
 * is "mock" or because nothing is connected and the recall is not live.
 */
export function applyTitle(record: StatusRecord | undefined): string {
  return isConnected(record) && record?.mode !== "mock"
    ? "Apply the selected layout to the ATEM"
    : "Apply to mock ATEM";
}

/** Sends the editor's layout and motion to the switcher under the current preset's id. */
export const applyCurrent = (): Promise<void> => {
  const id = currentPreset.value?.id;
  const held = status.value;
  if (id === undefined || held === undefined) return Promise.resolve();
  return runAction(async () => {
    const live = isConnected(held);
    recallSummary.value = "";
    const unavailable = noSuperSourceMessage(held, superSourceIds.value, editor.superSourceId.value, "apply");
    if (unavailable) throw new Error(unavailable);
    const result = await daemonClient().recallPreset(
      id,
      live,
      editor.editorSuperSource(),
      editor.editorMotion(),
    );
    recallSummary.value = summariseRecall(live, result);
  });
};

/** Start-up's list: the client's order; a failure leaves the list empty. */
export async function loadLibrary(): Promise<void> {
  try {
    library.value = await daemonClient().listPresets();
  } catch {
    // The panel shows an empty library; the next show opened or preset made fills it.
  }
}

/** Tear-down: an armed delete must not fire into a view that is gone. */
export function cancelDeleteTimer(): void {
  disarm();
}
