import { describe, expect, it } from "vitest";
import type { StatusRecord } from "../daemon/records";
import { applyTitle } from "./presets";

const status = (mode: StatusRecord["mode"], connection: StatusRecord["connection"]): StatusRecord => ({
  mode,
  connection,
  updatedAt: "2026-01-01T00:00:00Z",
});

describe("applyTitle", () => {
  it.each([
    [undefined, "Apply to mock ATEM"],
    [status("mock", "connected"), "Apply to mock ATEM"],
    [status("atem", "disconnected"), "Apply to mock ATEM"],
    [status("atem", "connecting"), "Apply to mock ATEM"],
    [status("atem", "connected"), "Apply the selected layout to the ATEM"],
  ])("%o: %s", (record, title) => {
    expect(applyTitle(record)).toBe(title);
  });
});
