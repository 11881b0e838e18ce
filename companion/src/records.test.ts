import { describe, expect, it } from "vitest";
import { readPresetList } from "./records.js";

describe("readPresetList", () => {
  const box = {
    id: 0,
    enabled: true,
    source: 1,
    x: 0,
    y: 0,
    size: 500,
    cropTop: 0,
    cropRight: 0,
    cropBottom: 0,
    cropLeft: 0,
  };

  it("keeps the ids, names and boxes in library order", () => {
    const list = [
      { id: "b", name: "Wide", createdAt: "", source: {}, boxes: [box] },
      { id: "a", name: "Two Up", createdAt: "", source: {}, boxes: [] },
    ];
    expect(readPresetList(list)).toEqual({
      ok: true,
      value: [
        { id: "b", name: "Wide", boxes: [box] },
        { id: "a", name: "Two Up", boxes: [] },
      ],
    });
  });

  it.each([
    ["not a list", {}, "the preset list is not a list"],
    ["a preset without a name", [{ id: "a", boxes: [] }], "preset 0 has no string name"],
    [
      "a box without a size",
      [{ id: "a", name: "A", boxes: [{ ...box, size: "big" }] }],
      "preset 0.boxes[0].size is not a number",
    ],
  ])("refuses %s", (_name, list, error) => {
    const read = readPresetList(list);
    expect(read.ok ? "" : read.error).toBe(error);
  });
});
