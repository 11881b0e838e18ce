import { describe, expect, it } from "vitest";
import { exportFileName } from "./export-name";

describe("exportFileName", () => {
  it.each([
    // runs of other characters collapse to one hyphen, ends trimmed
    ["Wide / Two-Up (v2)", "Wide-Two-Up-v2.json"],
    ["  Interview  ", "Interview.json"],
    ["--a--b--", "a-b.json"],
    ["Cam1_Cam2.final", "Cam1-Cam2-final.json"],
    // letters and digits of either case survive as they are
    ["ABCxyz0189", "ABCxyz0189.json"],
    // nothing left: a fixed name
    ["", "preset.json"],
    ["***", "preset.json"],
    ["-", "preset.json"],
    // non-ASCII letters are not kept
    ["Größe", "Gr-e.json"],
    ["画面分割", "preset.json"],
    // path characters never survive into the name
    ["../../etc/passwd", "etc-passwd.json"],
  ])("%j -> %j", (name, expected) => {
    expect(exportFileName(name)).toBe(expected);
  });
});
