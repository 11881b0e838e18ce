import { describe, expect, it } from "vitest";
import { FACTORY_ART, FACTORY_BORDER, readLook } from "../editor/look";
import {
  liveStreamClosed,
  onAirLayouts,
  recallsAfter,
  reportedSuperSources,
  takeLiveEvent,
  takeReportedSuperSources,
  type RecallUnderWay,
} from "./live";
import { decodeLiveEvent, type RecallEvent } from "./records";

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

describe("what the switcher last reported of each SuperSource", () => {
  const told = (border: object | null) =>
    JSON.stringify({ id: 1, boxes: [{ id: 0, enabled: true }], art: FACTORY_ART, border });

  it("follows each SuperSource event, the look with it, and outlasts the stream that told it", () => {
    takeReportedSuperSources([{ id: 0, boxes: [] }]);
    for (const border of [FACTORY_BORDER, { ...FACTORY_BORDER, enabled: true, outerWidth: 200 }]) {
      const event = decodeLiveEvent("superSource", told(border), () => new Date());
      if (event === undefined) throw new Error("a SuperSource event is decoded");
      takeLiveEvent(event, 0);
    }
    liveStreamClosed();
    expect(onAirLayouts.value.size).toBe(0);
    expect([...reportedSuperSources.value.keys()]).toEqual([0, 1]);
    expect(readLook(reportedSuperSources.value.get(1)).border).toEqual({
      ...FACTORY_BORDER,
      enabled: true,
      outerWidth: 200,
    });
    // A state read replaces the report whole.
    takeReportedSuperSources([{ id: 0, boxes: [], border: null }]);
    expect([...reportedSuperSources.value.keys()]).toEqual([0]);
  });
});
