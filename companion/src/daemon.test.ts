import { describe, expect, it } from "vitest";
import { MAX_DURATION_MS, parseDuration } from "./daemon.js";

describe("parseDuration", () => {
  it.each([
    ["", undefined],
    ["  ", undefined],
    ["0", 0],
    [" 2500 ", 2500],
    [String(MAX_DURATION_MS), MAX_DURATION_MS],
  ])("reads %j", (text, durationMs) => {
    expect(parseDuration(text)).toEqual({ ok: true, durationMs });
  });

  it.each(["-1", "1.5", "2s", "1e3", String(MAX_DURATION_MS + 1), "$(internal:none)"])(
    "refuses %j",
    (text) => {
      const parsed = parseDuration(text);
      expect(parsed.ok ? "" : parsed.error).toBe(
        `duration "${text.trim()}" is not a whole number of milliseconds from 0 to ${MAX_DURATION_MS}`,
      );
    },
  );
});
