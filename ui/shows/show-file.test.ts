import { describe, expect, it } from "vitest";
import type { PresetRecord } from "../daemon/records";
import { superSource } from "../daemon/fixtures";
import { parseShow, presetToOpen, serializeShow, withUnstoredEdits } from "./show-file";

const preset: PresetRecord = {
  schemaVersion: 1,
  id: "3f0b6f53-2d1c-4a4e-9a49-5b8a4f1f7c10",
  name: "Two-Up",
  createdAt: "2026-03-01T10:00:00.000Z",
  updatedAt: "2026-03-01T10:05:00.000Z",
  source: { mode: "mock", productIdentifier: "Offline editor", apiVersion: null },
  squareGrid: false,
  superSource: {
    id: 0,
    boxes: [
      {
        id: 0,
        enabled: true,
        source: 1,
        x: -800,
        y: 0,
        size: 500,
        cropTop: 0,
        cropRight: 0,
        cropBottom: 0,
        cropLeft: 0,
      },
    ],
  },
  motion: { masterDurationMs: 1000, boxes: [] },
};

const show = (settings: unknown, presets: unknown = [], schemaVersion: unknown = 1) =>
  JSON.stringify({ schemaVersion, settings, presets });

describe("serializeShow", () => {
  it("writes the keys in file order with two-space indentation and no final newline", () => {
    const text = serializeShow({ frameRateHz: 50, atemHost: "192.168.1.100" }, [preset]);
    expect(text.startsWith('{\n  "schemaVersion": 1,\n  "settings": {\n    "frameRateHz": 50,')).toBe(true);
    expect(Object.keys(JSON.parse(text) as object)).toEqual(["schemaVersion", "settings", "presets"]);
    expect(text.endsWith("}")).toBe(true);
  });

  it("round-trips through parseShow unchanged", () => {
    const settings = { frameRateHz: 25, atemHost: "10.0.0.2", superSourceId: 1 };
    expect(parseShow(serializeShow(settings, [preset, preset]))).toEqual({
      schemaVersion: 1,
      settings,
      presets: [preset, preset],
    });
  });
});

describe("parseShow", () => {
  const notAShow = "The selected file is not an Isoquad show";
  const badRate = "The show contains an invalid animation rate";
  const badHost = "The show contains an invalid ATEM IP address";
  const badPreset = "The show contains an invalid preset";
  const badSuperSource = "The show contains an invalid SuperSource";

  it.each([
    // not a show at all
    ["schemaVersion as text", show({ frameRateHz: 50 }, [], "1"), notAShow],
    ["schemaVersion 2", show({ frameRateHz: 50 }, [], 2), notAShow],
    ["no schemaVersion", JSON.stringify({ settings: { frameRateHz: 50 }, presets: [] }), notAShow],
    ["no settings", JSON.stringify({ schemaVersion: 1, presets: [] }), notAShow],
    ["settings null", show(null), notAShow],
    ["settings false", show(false), notAShow],
    ["settings 0", show(0), notAShow],
    ["settings empty text", show(""), notAShow],
    ["presets an object", show({ frameRateHz: 50 }, {}), notAShow],
    ["presets missing", JSON.stringify({ schemaVersion: 1, settings: { frameRateHz: 50 } }), notAShow],
    ["a JSON array", "[]", notAShow],
    ["JSON null", "null", notAShow],
    ["a JSON number", "1", notAShow],
    // the order of the checks: the shape is checked before the rate
    ["bad shape and bad rate", show({ frameRateHz: 0 }, {}), notAShow],

    // animation rate
    ["rate 0", show({ frameRateHz: 0 }), badRate],
    ["rate 30.5", show({ frameRateHz: 30.5 }), badRate],
    ["rate 61", show({ frameRateHz: 61 }), badRate],
    ["rate -1", show({ frameRateHz: -1 }), badRate],
    ["rate as text", show({ frameRateHz: "50" }), badRate],
    ["rate missing", show({ atemHost: "10.0.0.1" }), badRate],
    ["settings not an object", show(true), badRate],
    // the rate before the host
    ["bad rate and bad host", show({ frameRateHz: 61, atemHost: 5 }), badRate],

    // host
    ["host a number", show({ frameRateHz: 50, atemHost: 192 }), badHost],
    ["host null", show({ frameRateHz: 50, atemHost: null }), badHost],
    ["host an object", show({ frameRateHz: 50, atemHost: {} }), badHost],
    // the host before the SuperSource, the SuperSource before the presets
    ["bad host and bad preset", show({ frameRateHz: 50, atemHost: 1 }, [null]), badHost],
    ["bad host and bad SuperSource", show({ frameRateHz: 50, atemHost: 1, superSourceId: 9 }), badHost],
    ["bad SuperSource and bad preset", show({ frameRateHz: 50, superSourceId: 9 }, [null]), badSuperSource],

    // SuperSource: the ids a switcher can have, 0 and 1, as numbers
    ["SuperSource 2", show({ frameRateHz: 50, superSourceId: 2 }), badSuperSource],
    ["SuperSource -1", show({ frameRateHz: 50, superSourceId: -1 }), badSuperSource],
    ["SuperSource 0.5", show({ frameRateHz: 50, superSourceId: 0.5 }), badSuperSource],
    ["SuperSource as text", show({ frameRateHz: 50, superSourceId: "1" }), badSuperSource],
    ["SuperSource null", show({ frameRateHz: 50, superSourceId: null }), badSuperSource],

    // presets: only objects and arrays pass
    ["preset null", show({ frameRateHz: 50 }, [preset, null]), badPreset],
    ["preset true", show({ frameRateHz: 50 }, [true]), badPreset],
    ["preset number", show({ frameRateHz: 50 }, [7]), badPreset],
    ["preset string", show({ frameRateHz: 50 }, ["Two-Up"]), badPreset],
  ])("%s is rejected", (_name, text, message) => {
    expect(() => parseShow(text)).toThrow(new Error(message));
  });

  it("reports the JSON parser's own message for text that is not JSON", () => {
    let parserMessage = "";
    try {
      JSON.parse("{ not json");
    } catch (error) {
      parserMessage = (error as Error).message;
    }
    expect(() => parseShow("{ not json")).toThrow(parserMessage);
  });

  it.each([
    ["rate 1", show({ frameRateHz: 1 })],
    ["rate 60", show({ frameRateHz: 60 })],
    ["rate 60.0 is an integer", '{"schemaVersion":1,"settings":{"frameRateHz":60.0},"presets":[]}'],
    ["no host", show({ frameRateHz: 50 })],
    ["empty host", show({ frameRateHz: 50, atemHost: "" })],
    ["empty presets", show({ frameRateHz: 50 }, [])],
    ["SuperSource 1", show({ frameRateHz: 50, superSourceId: 0 })],
    ["SuperSource 2", show({ frameRateHz: 50, superSourceId: 1 })],
    // preset records are not validated beyond being objects or arrays
    ["preset an empty object", show({ frameRateHz: 50 }, [{}])],
    ["preset an array", show({ frameRateHz: 50 }, [[]])],
  ])("%s is accepted", (_name, text) => {
    expect(parseShow(text).settings.frameRateHz).toBeGreaterThanOrEqual(1);
  });
});

describe("presetToOpen", () => {
  const madeFor = (id: number): PresetRecord => ({ ...preset, superSource: { ...preset.superSource, id } });
  const settings = (superSourceId?: number) =>
    superSourceId === undefined ? { frameRateHz: 50 } : { frameRateHz: 50, superSourceId };

  it.each<[string, number | undefined, PresetRecord[], number]>([
    ["an empty show", 1, [], -1],
    ["an older show, whatever its presets were made for", undefined, [madeFor(1), madeFor(0)], 0],
    ["the first preset made for the show's SuperSource", 1, [madeFor(0), madeFor(1), madeFor(1)], 1],
    ["the first preset, made for the show's SuperSource", 0, [madeFor(0), madeFor(1)], 0],
    ["the first preset when none is made for the show's SuperSource", 1, [madeFor(0), madeFor(0)], 0],
  ])("%s", (_name, superSourceId, presets, index) => {
    expect(presetToOpen({ schemaVersion: 1, settings: settings(superSourceId), presets })).toBe(index);
  });
});

describe("withUnstoredEdits", () => {
  const other = { ...preset, id: "other", name: "Other" };
  const stored = { ...preset, gridSubdivisions: 12, widescreenGridSubdivisions: 16 };
  const edits = {
    name: "Two-Up (edited)",
    widescreenGridSubdivisions: 8,
    squareGridSubdivisions: 4,
    squareGrid: true,
    superSource: superSource(250),
    motion: { masterDurationMs: 500, boxes: [] },
  };
  const now = new Date("2026-03-02T09:00:00.000Z");

  it("writes the editor's layout, motion, grid and name into the current preset only", () => {
    const result = withUnstoredEdits([other, stored], stored, edits, now);
    expect(result[0]).toBe(other);
    expect(result[1]).toStrictEqual({
      ...stored,
      name: "Two-Up (edited)",
      updatedAt: "2026-03-02T09:00:00.000Z",
      widescreenGridSubdivisions: 8,
      squareGridSubdivisions: 4,
      squareGrid: true,
      superSource: superSource(250),
      motion: { masterDurationMs: 500, boxes: [] },
    });
    // the record handed in, which may be the daemon's answer held elsewhere, is left alone
    expect(stored.superSource).toEqual(preset.superSource);
  });

  it("keeps the record's own name when the current preset has none", () => {
    const result = withUnstoredEdits([stored], stored, { ...edits, name: undefined }, now);
    expect(result[0]?.name).toBe("Two-Up");
  });
});
