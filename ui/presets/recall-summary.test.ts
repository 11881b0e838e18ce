import { describe, expect, it } from "vitest";
import { recallSummary } from "./recall-summary";

const plan = (...actions: string[]) => ({ plan: { actions: actions.map((action) => ({ action })) } });

describe("recallSummary", () => {
  it.each([
    [true, plan("move", "unchanged", "unchanged", "unchanged"), "Live recall completed: 1 box changed"],
    [
      false,
      plan("unchanged", "unchanged", "unchanged", "unchanged"),
      "Mock recall completed: 0 boxes changed",
    ],
    [false, plan("move", "cut", "hide", "unchanged"), "Mock recall completed: 3 boxes changed"],
    [true, plan(), "Live recall completed: 0 boxes changed"],
    // any action other than exactly "unchanged" counts
    [true, plan("Unchanged", ""), "Live recall completed: 2 boxes changed"],
  ])("live %s, %j", (live, result, expected) => {
    expect(recallSummary(live, result)).toBe(expected);
  });
});
