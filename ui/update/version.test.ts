import { describe, expect, it } from "vitest";
import { isNewerVersion, updateCheckOutcome, UpdateCheckKind, type UpdateCheckOutcome } from "./version";

describe("isNewerVersion", () => {
  it.each([
    // numeric, not textual, comparison
    ["1.10.0", "1.2.0", true],
    ["1.9.9", "1.10.0", false],
    ["2.0.0", "1.9.9", true],
    ["1.9.9", "2.0.0", false],
    // equal
    ["1.0.5", "1.0.5", false],
    // differing lengths: the application's extra parts are never looked at
    ["1.2", "1.2.0", false],
    ["1.2", "1.2.7", false],
    ["1.2.1", "1.2", true],
    ["1.2.0", "1.2", false],
    // a part that is not a number leaves the decision to the next position
    ["1.x.1", "1.0.0", true],
    ["1.x", "1.0.0", false],
    ["1.2", "1.x", false],
    ["0x10", "9", false],
    // an empty part reads as 0
    ["1..1", "1.0.0", true],
    ["", "0.0.1", false],
  ])("feed %j against application %j: %s", (feed, app, expected) => {
    expect(isNewerVersion(feed, app)).toBe(expected);
  });
});

describe("updateCheckOutcome", () => {
  it.each<[string, unknown, UpdateCheckKind, UpdateCheckOutcome]>([
    ["newer, silent", { version: "1.1.0" }, UpdateCheckKind.Silent, { kind: "available", version: "1.1.0" }],
    ["newer, asked", { version: "1.1.0" }, UpdateCheckKind.Asked, { kind: "available", version: "1.1.0" }],
    [
      "equal, asked",
      { version: "1.0.5" },
      UpdateCheckKind.Asked,
      { kind: "up-to-date", notice: "Isoquad 1.0.5 is up to date." },
    ],
    ["equal, silent", { version: "1.0.5" }, UpdateCheckKind.Silent, { kind: "no-change" }],
    [
      "older, asked",
      { version: "0.9" },
      UpdateCheckKind.Asked,
      { kind: "up-to-date", notice: "Isoquad 1.0.5 is up to date." },
    ],
    // a feed without a usable version is silent even when asked
    ["no version", { latest: "2.0.0" }, UpdateCheckKind.Asked, { kind: "no-change" }],
    ["empty version", { version: "" }, UpdateCheckKind.Asked, { kind: "no-change" }],
    ["numeric version", { version: 2 }, UpdateCheckKind.Asked, { kind: "no-change" }],
    ["body null", null, UpdateCheckKind.Asked, { kind: "no-change" }],
    ["body a string", "2.0.0", UpdateCheckKind.Asked, { kind: "no-change" }],
  ])("%s", (_name, feed, kind, expected) => {
    expect(updateCheckOutcome("1.0.5", feed, kind)).toEqual(expected);
  });
});
