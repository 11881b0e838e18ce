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

  it("keeps the look a preset carries: its art's placement, its border and each box's own", () => {
    const border = { enabled: true, outerWidth: 100, innerWidth: 0, hue: 0, saturation: 1000, luma: 500 };
    const boxBorder = {
      enabled: true,
      outerWidthVertical: 1,
      outerWidthHorizontal: 2,
      innerWidthLeft: 3,
      innerWidthRight: 4,
      innerWidthTop: 5,
      innerWidthBottom: 6,
      hue: 7,
      saturation: 8,
      luma: 9,
    };
    const art = {
      fillSource: 3010,
      keySource: 3011,
      placement: "foreground",
      preMultiplied: true,
      clip: 0,
      gain: 0,
      invertKey: false,
    };
    const list = [
      {
        id: "a",
        name: "Framed",
        art,
        border: { ...border, bevel: "none", outerSoftness: 0 },
        boxes: [{ ...box, border: boxBorder }],
      },
      { id: "b", name: "Bare", art: { ...art, placement: "background" }, border: null, boxes: [] },
    ];
    expect(readPresetList(list)).toEqual({
      ok: true,
      value: [
        {
          id: "a",
          name: "Framed",
          art: { placement: "foreground" },
          border,
          boxes: [{ ...box, border: boxBorder }],
        },
        { id: "b", name: "Bare", art: { placement: "background" }, border: null, boxes: [] },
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
    [
      "art placed nowhere",
      [{ id: "a", name: "A", boxes: [], art: { placement: "above" } }],
      "preset 0.art.placement is not background or foreground",
    ],
    [
      "a border without a colour",
      [{ id: "a", name: "A", boxes: [], border: { enabled: true, outerWidth: 0, innerWidth: 0 } }],
      "preset 0.border.hue is not a number",
    ],
    [
      "a box's border that is not an object",
      [{ id: "a", name: "A", boxes: [{ ...box, border: true }] }],
      "preset 0.boxes[0].border is not an object",
    ],
  ])("refuses %s", (_name, list, error) => {
    const read = readPresetList(list);
    expect(read.ok ? "" : read.error).toBe(error);
  });
});
