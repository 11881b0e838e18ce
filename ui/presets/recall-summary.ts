import type { RecallResult } from "../daemon/records";

/** The result line of Apply: how many boxes the recall moved, and whether it went to a live switcher. */
export function recallSummary(live: boolean, result: RecallResult): string {
  const changed = result.plan.actions.filter((entry) => entry.action !== "unchanged").length;
  return `${live ? "Live" : "Mock"} recall completed: ${changed} box${changed === 1 ? "" : "es"} changed`;
}
