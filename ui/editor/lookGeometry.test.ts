// The border's colour and geometry, and the look's friendlier units: worked numbers, and the
// Companion module's own drawing rules as the reference the page's pictures must agree with.
import { describe, expect, it } from "vitest";
import * as companion from "../../companion/src/look";
import {
  BORDER_RULES,
  BOX_BORDER_RULES,
  ART_RULES,
  FACTORY_BORDER,
  FACTORY_BOX_BORDER,
  type BoxBorder,
} from "./look";
import { hexRgb, hslToRgb, rgbHex, rgbToSwitcher, switcherHex, type Rgb } from "./lookColour";
import { borderBandOf, borderRing, boxRing } from "./lookGeometry";
import { integerRule, shownRange, shownValue, wireValue } from "./lookUnits";

describe("the border's colour", () => {
  it.each<[string, [number, number, number], string]>([
    ["red at full saturation, half luma", [0, 1000, 500], "#ff0000"],
    ["yellow", [600, 1000, 500], "#ffff00"],
    ["green", [1200, 1000, 500], "#00ff00"],
    ["blue", [2400, 1000, 500], "#0000ff"],
    ["white whatever the hue", [1800, 1000, 1000], "#ffffff"],
    ["black", [900, 700, 0], "#000000"],
    ["grey without saturation", [0, 0, 500], "#808080"],
    ["a pale blue", [2100, 600, 750], "#99bfe5"],
    ["the hue's last tenth, red again", [3599, 1000, 500], "#ff0000"],
  ])("%s: %j shows as %s", (_name, [hue, saturation, luma], hex) => {
    expect(switcherHex({ hue, saturation, luma })).toBe(hex);
    expect(rgbHex(companion.hslToRgb(hue, saturation, luma))).toBe(hex);
  });

  it.each<[string, string, number, { hue: number; saturation: number; luma: number }]>([
    ["red", "#ff0000", 0, { hue: 0, saturation: 1000, luma: 500 }],
    ["cyan, upper case", "#00FFFF", 0, { hue: 1800, saturation: 1000, luma: 500 }],
    ["magenta", "#ff00ff", 0, { hue: 3000, saturation: 1000, luma: 500 }],
    ["white keeps the hue it had", "#ffffff", 2400, { hue: 2400, saturation: 0, luma: 1000 }],
    ["a grey keeps it too", "#808080", 1234, { hue: 1234, saturation: 0, luma: 502 }],
  ])("a picked %s (%s) is the switcher's %j", (_name, hex, hue, colour) => {
    expect(rgbToSwitcher(hexRgb(hex) as Rgb, hue)).toEqual(colour);
  });

  it("gives back the picked colour from the switcher's nearest one, across the colour wheel", () => {
    for (let hue = 0; hue < 3600; hue += 75) {
      for (const [saturation, luma] of [
        [1000, 500],
        [400, 300],
        [800, 850],
      ] as const) {
        const rgb = hslToRgb(hue, saturation, luma);
        const back = rgbToSwitcher(rgb, hue);
        expect(hslToRgb(back.hue, back.saturation, back.luma), `${hue} ${saturation} ${luma}`).toEqual(rgb);
      }
    }
  });

  it.each(["", "ff0000", "#ff000", "#gg0000", "red"])("reads no colour from %j", (text) => {
    expect(hexRgb(text)).toBeNull();
  });
});

/** A ring to the hundredth of a pixel. */
function hundredthsOf(ring: ReturnType<typeof borderRing>): ReturnType<typeof borderRing> {
  const rect = (r: { left: number; top: number; width: number; height: number }) => ({
    left: Math.round(r.left * 100) / 100,
    top: Math.round(r.top * 100) / 100,
    width: Math.round(r.width * 100) / 100,
    height: Math.round(r.height * 100) / 100,
  });
  return { outer: rect(ring.outer), inner: ring.inner && rect(ring.inner) };
}

describe("where a border is drawn", () => {
  const box = { left: 100, top: 60, width: 320, height: 180 };
  const boxBorder = (fields: Partial<BoxBorder>): BoxBorder => ({
    ...FACTORY_BOX_BORDER,
    enabled: true,
    ...fields,
  });

  it.each<[string, Parameters<typeof borderBandOf>, ReturnType<typeof borderRing> | null]>([
    // A SuperSource border of 0.50 is 15 px outside and inside on the 960 px stage (3200 hundredths across).
    [
      "the SuperSource's, even all round",
      [null, { ...FACTORY_BORDER, enabled: true, outerWidth: 50, innerWidth: 50 }],
      {
        outer: { left: 85, top: 45, width: 350, height: 210 },
        inner: { left: 115, top: 75, width: 290, height: 150 },
      },
    ],
    ["the SuperSource's while it is off", [null, { ...FACTORY_BORDER, enabled: false }], null],
    ["one without width", [null, { ...FACTORY_BORDER, enabled: true, outerWidth: 0, innerWidth: 0 }], null],
    // 65535 on the wire is 16.00, 480 px; 4096 is 1.00 to the hundredth, 30 px.
    [
      "a box's own, its horizontal width on the sides and the vertical one on top and bottom",
      [
        boxBorder({
          outerWidthHorizontal: 4096,
          outerWidthVertical: 0,
          innerWidthLeft: 0,
          innerWidthRight: 4096,
          innerWidthTop: 0,
          innerWidthBottom: 0,
        }),
        null,
      ],
      {
        outer: { left: 70, top: 60, width: 380, height: 180 },
        inner: { left: 100, top: 60, width: 290, height: 180 },
      },
    ],
    [
      "a box's own that is off, which hides the SuperSource's",
      [boxBorder({ enabled: false }), { ...FACTORY_BORDER, enabled: true }],
      null,
    ],
    [
      "inner widths that meet, filling the box",
      [null, { ...FACTORY_BORDER, enabled: true, outerWidth: 0, innerWidth: 1600 }],
      { outer: box, inner: null },
    ],
  ])("%s", (_name, [own, whole], ring) => {
    const band = borderBandOf(own, whole);
    expect(band && hundredthsOf(borderRing(box, band, 960))).toEqual(ring ?? undefined);
    // The Companion module's buttons draw the same band.
    expect(band).toEqual(companion.borderBandOf({ border: own ?? undefined }, whole));
  });

  it("gives each box its own border or the SuperSource's, in the border's colour", () => {
    const look = {
      border: null,
      boxBorders: [boxBorder({ hue: 2400, saturation: 1000, luma: 500 }), null, null, null],
    };
    expect(boxRing(look, 0, box, 960)?.rgb).toEqual([0, 0, 255]);
    expect(boxRing(look, 1, box, 960)).toBeNull();
  });
});

describe("the look's friendlier units", () => {
  it.each<[string, number, number]>([
    ["clip", 500, 50],
    ["gain", 1000, 100],
    ["hue", 3599, 359.9],
    ["saturation", 1, 0.1],
    ["outerWidth", 1600, 16],
    ["innerWidth", 7, 0.07],
    ["bevelPosition", 50, 50],
    ["lightSourceDirection", 360, 36],
    ["lightSourceAltitude", 25, 25],
    ["outerWidthHorizontal", 65535, 16],
    ["innerWidthTop", 1638, 0.4],
  ])("%s %d shows as %d", (field, wire, shown) => {
    expect(shownValue(field, wire)).toBe(shown);
  });

  const rules = [...ART_RULES, ...BORDER_RULES, ...BOX_BORDER_RULES];
  const rule = (field: string) => integerRule(rules as typeof ART_RULES, field as "clip");

  it.each<[string, number, number]>([
    // typed values go to the nearest integer
    ["clip", 50.04, 500],
    ["hue", 123.45, 1235],
    ["outerWidth", 0.5, 50],
    ["innerWidthLeft", 0.4, 1638],
    ["innerWidthLeft", 16, 65535],
    ["bevelSoftness", 12.4, 12],
    // and stay within the range
    ["hue", 360, 3599],
    ["luma", -3, 0],
    ["outerWidthVertical", 17, 65535],
    ["gain", Number.NaN, 0],
  ])("%s typed as %d is %d", (field, shown, wire) => {
    expect(wireValue(rule(field), shown)).toBe(wire);
  });

  it("shows each field's range in its units, with its arrows' step", () => {
    expect(shownRange(rule("hue"))).toEqual({ min: 0, max: 359.9, step: 0.1 });
    expect(shownRange(rule("outerWidthHorizontal"))).toEqual({ min: 0, max: 16, step: 0.01 });
    expect(shownRange(rule("outerSoftness"))).toEqual({ min: 0, max: 100, step: 1 });
  });
});
