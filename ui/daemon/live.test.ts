import { describe, expect, it } from "vitest";
import { recallsAfter, type RecallUnderWay } from "./live";
import type { RecallEvent } from "./records";

const event = (
  state: RecallEvent["state"],
  recall: number,
  superSourceId = 0,
  extra: Partial<RecallEvent> = {},
) => ({ state, recall, superSourceId, presetId: `p${recall}`, durationMs: 1000, ...extra }) as RecallEvent;
const running = (recall: number, superSourceId = 0, startedAt = 0): RecallUnderWay => ({
  recall,
  superSourceId,
  presetId: `p${recall}`,
  durationMs: 1000,
  startedAt,
});

describe("recallsAfter", () => {
  it.each<[string, RecallUnderWay[], RecallEvent, RecallUnderWay[]]>([
    // a start, told as it happens or to a newcomer as far as it has come
    ["a start", [], event("started", 1), [running(1, 0, 5000)]],
    ["a start told late", [], event("started", 1, 0, { elapsedMs: 400 }), [running(1, 0, 4600)]],
    [
      "a start without a preset",
      [],
      event("started", 1, 0, { presetId: null }),
      [{ ...running(1, 0, 5000), presetId: null }],
    ],
    // a newer recall of the same SuperSource takes over; another SuperSource's keeps running
    ["a newer start on the same SuperSource", [running(1)], event("started", 2), [running(2, 0, 5000)]],
    [
      "a start on another SuperSource",
      [running(1)],
      event("started", 2, 1),
      [running(1), running(2, 1, 5000)],
    ],
    // every end removes it, "replaced" included, and an end of a recall not known changes nothing
    ["finished", [running(1), running(2, 1)], event("finished", 1), [running(2, 1)]],
    ["failed", [running(1)], event("failed", 1, 0, { error: "lost" }), []],
    ["replaced", [running(1)], event("replaced", 1), []],
    ["the end of another", [running(2)], event("finished", 1), [running(2)]],
  ])("%s", (_, before, told, after) => {
    expect(recallsAfter(before, told, 5000)).toEqual(after);
  });
});
