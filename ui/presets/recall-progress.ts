// Which live recall the connection bar shows while recalls run, and how it names it.
import type { RecallUnderWay } from "../daemon/live";
import type { PresetSummary } from "../daemon/records";

/** The recall of the chosen SuperSource when one runs there, else the newest of the others. */
export function shownRecall(recalls: readonly RecallUnderWay[], chosen: number): RecallUnderWay | undefined {
  return recalls.find((recall) => recall.superSourceId === chosen) ?? recalls.at(-1);
}

/**
 * "Going on air: " and the preset's name; a recall that named no preset sends a layout of its own,
 * and one of another SuperSource than the chosen says which.
 */
export function recallProgressText(
  recall: RecallUnderWay,
  library: readonly PresetSummary[],
  chosen: number,
): string {
  const name =
    recall.presetId === null
      ? "a layout without a preset"
      : (library.find((preset) => preset.id === recall.presetId)?.name ?? "a preset not in this library");
  const where = recall.superSourceId === chosen ? "" : ` on SuperSource ${recall.superSourceId + 1}`;
  return `Going on air${where}: ${name}`;
}
