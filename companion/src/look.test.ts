import { describe, expect, it } from "vitest";
import { borderBandOf, hslToRgb } from "./look.js";
import type { BoxBorder, SuperSourceBorder } from "./records.js";

describe("hslToRgb", () => {
  // The switcher's hue in tenths of a degree, saturation and luma in thousandths, read as HSL
  // (the values are Python's colorsys.hls_to_rgb for the same colours).
  it.each([
    ["red", 0, 1000, 500, [255, 0, 0]],
    ["yellow", 600, 1000, 500, [255, 255, 0]],
    ["green", 1200, 1000, 500, [0, 255, 0]],
    ["a light blue", 2400, 1000, 750, [128, 128, 255]],
    ["a dark brown at half saturation", 300, 500, 250, [96, 64, 32]],
    ["the last hue before red", 3599, 1000, 500, [255, 0, 0]],
    ["grey without saturation", 0, 0, 500, [128, 128, 128]],
    ["white at full luma", 1200, 1000, 1000, [255, 255, 255]],
    ["black at no luma", 1200, 1000, 0, [0, 0, 0]],
  ])("%s", (_name, hue, saturation, luma, rgb) => {
    expect(hslToRgb(hue, saturation, luma)).toEqual(rgb);
  });
});

describe("borderBandOf", () => {
  const red = { hue: 0, saturation: 1000, luma: 500 };
  const superSourceBorder: SuperSourceBorder = { enabled: true, outerWidth: 100, innerWidth: 50, ...red };
  const boxBorder: BoxBorder = {
    enabled: true,
    outerWidthVertical: 0,
    outerWidthHorizontal: 65535,
    innerWidthLeft: 4096,
    innerWidthRight: 0,
    innerWidthTop: 0,
    innerWidthBottom: 32768,
    hue: 1200,
    saturation: 1000,
    luma: 500,
  };
  const even = (width: number) => ({ left: width, top: width, right: width, bottom: width });

  it("outlines every box with the SuperSource's border, in hundredths and its colour", () => {
    expect(borderBandOf({}, superSourceBorder)).toEqual({
      outer: even(100),
      inner: even(50),
      rgb: [255, 0, 0],
    });
  });

  it("takes a box's own border, its wire widths scaled to hundredths, before the SuperSource's", () => {
    expect(borderBandOf({ border: boxBorder }, superSourceBorder)).toEqual({
      outer: { left: 1600, top: 0, right: 1600, bottom: 0 },
      inner: { left: expect.closeTo(100.0015, 3), top: 0, right: 0, bottom: expect.closeTo(800.0122, 3) },
      rgb: [0, 255, 0],
    });
  });

  it.each([
    [
      "a box's own border switched off, whatever the SuperSource's",
      { border: { ...boxBorder, enabled: false } },
      superSourceBorder,
    ],
    ["the SuperSource's switched off", {}, { ...superSourceBorder, enabled: false }],
    ["a switcher without one", {}, null],
    ["a preset without a look", {}, undefined],
    ["a border with no width", {}, { ...superSourceBorder, outerWidth: 0, innerWidth: 0 }],
  ])("draws none for %s", (_name, box, border) => {
    expect(borderBandOf(box, border)).toBeUndefined();
  });
});
