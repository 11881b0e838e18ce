import { describe, expect, it } from "vitest";
import type { RecallUnderWay } from "../daemon/live";
import { presetRecord } from "../daemon/fixtures";
import { toPresetSummary } from "../daemon/records";
import { recallProgressText, shownRecall } from "./recall-progress";

const recall = (number: number, superSourceId: number, presetId: string | null): RecallUnderWay => ({
  recall: number,
  superSourceId,
  presetId,
  durationMs: 1000,
  startedAt: 0,
});

describe("shownRecall", () => {
  it.each([
    ["none", [], 0, undefined],
    ["the chosen SuperSource's, though older", [recall(1, 0, "a"), recall(2, 1, "b")], 0, 1],
    ["else the newest", [recall(1, 1, "a"), recall(2, 1, "b")], 0, 2],
  ])("%s", (_, recalls, chosen, number) => {
    expect(shownRecall(recalls, chosen)?.recall).toBe(number);
  });
});

describe("recallProgressText", () => {
  const library = [toPresetSummary(presetRecord("a", "Two Up"))];
  it.each([
    [recall(1, 0, "a"), 0, "Going on air: Two Up"],
    [recall(1, 1, "a"), 0, "Going on air on SuperSource 2: Two Up"],
    [recall(1, 0, null), 0, "Going on air: a layout without a preset"],
    [recall(1, 0, "gone"), 0, "Going on air: a preset not in this library"],
  ])("%j with SuperSource %i chosen: %s", (running, chosen, text) => {
    expect(recallProgressText(running, library, chosen)).toBe(text);
  });
});
