import { describe, expect, it } from "vitest";
import { DaemonModel } from "./model.js";

const A = "3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c";
const B = "9d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";

function live(...superSources: [number, string[]][]) {
  return {
    verifiedPresetIds: superSources.flatMap(([, ids]) => ids),
    superSources: superSources.map(([id, ids]) => ({
      id,
      livePresets: ids.map((presetId) => ({ id: presetId, name: presetId === A ? "Two Up" : "Wide" })),
    })),
  };
}

function recall(state: string, number: number, superSourceId = 0) {
  return { state, recall: number, superSourceId, presetId: A, durationMs: 1000, elapsedMs: 0 };
}

describe("DaemonModel", () => {
  it("knows which presets are on air on which SuperSource", () => {
    const model = new DaemonModel();
    expect(model.apply("companion", live([0, [A]], [1, [B]]))).toEqual({
      ok: true,
      change: { status: false, live: true, recall: false, presets: false },
    });
    expect(model.isLive(A, 0)).toBe(true);
    expect(model.isLive(A, 1)).toBe(false);
    expect(model.isLive(A, "any")).toBe(true);
    expect(model.isLive(B, "any")).toBe(true);
    expect(model.liveNames(0)).toBe("Two Up");
    model.apply("companion", live([0, []], [1, [A, B]]));
    expect(model.isLive(A, 0)).toBe(false);
    expect(model.liveNames(0)).toBe("");
    expect(model.liveNames(1)).toBe("Two Up, Wide");
  });

  it("follows recalls until they finish, fail or are replaced", () => {
    const model = new DaemonModel();
    model.apply("recall", recall("started", 1));
    model.apply("recall", recall("started", 2, 1));
    expect([model.isRecalling(0), model.isRecalling(1), model.isRecalling("any")]).toEqual([
      true,
      true,
      true,
    ]);
    model.apply("recall", recall("replaced", 1));
    model.apply("recall", recall("started", 3));
    expect(model.isRecalling(0)).toBe(true);
    model.apply("recall", { ...recall("failed", 3), error: "the switcher went away" });
    model.apply("recall", recall("finished", 2, 1));
    expect(model.isRecalling("any")).toBe(false);
  });

  it("asks for the preset list when the revision changes, and again on every new stream", () => {
    const model = new DaemonModel();
    const presetsChanged = (revision: number) => {
      const applied = model.apply("presets", { revision });
      return applied.ok && applied.change.presets;
    };
    expect(presetsChanged(4)).toBe(true);
    expect(presetsChanged(4)).toBe(false);
    expect(presetsChanged(5)).toBe(true);
    model.startStream();
    expect(presetsChanged(5)).toBe(true);
  });

  it.each([
    [
      "an ATEM by its model",
      { mode: "atem", connection: "connected", productIdentifier: "ATEM 2 M/E" },
      "ATEM 2 M/E",
    ],
    ["the simulated switcher", { mode: "mock", connection: "connected" }, "Simulated switcher"],
    [
      "an ATEM not yet heard, by its host",
      { mode: "atem", connection: "connecting", host: "10.0.0.5" },
      "10.0.0.5",
    ],
  ])("names %s", (_name, status, expected) => {
    const model = new DaemonModel();
    model.apply("status", { ...status, version: "1.0.5", updatedAt: "2026-01-02T03:04:05.006Z" });
    expect(model.switcherName).toBe(expected);
  });

  it("forgets what a stream told when a new one starts", () => {
    const model = new DaemonModel();
    model.apply("status", { mode: "mock", connection: "connected" });
    model.apply("companion", live([0, [A]]));
    model.apply("recall", recall("started", 1));
    model.startStream();
    expect([model.switcherConnected, model.isLive(A, "any"), model.isRecalling("any")]).toEqual([
      false,
      false,
      false,
    ]);
  });

  it.each([
    [
      "status",
      { mode: "mock", connection: "online" },
      "status.connection is not connected, connecting or disconnected",
    ],
    ["status", [], "the status is not an object"],
    [
      "companion",
      { superSources: [{ id: 0, livePresets: [{ id: A }] }] },
      "superSources[0].livePresets holds",
    ],
    ["recall", { state: "paused", recall: 1, superSourceId: 0 }, "recall.state is not started"],
    ["recall", { state: "started", superSourceId: 0 }, "recall.recall is not a number"],
    ["presets", { revision: "7" }, "presets.revision is not a number"],
  ])("refuses a %s event it cannot read", (name, data, error) => {
    const model = new DaemonModel();
    const applied = model.apply(name, data);
    expect(applied.ok).toBe(false);
    expect(applied.ok ? "" : applied.error).toContain(error);
  });

  it("passes over the events it does not show", () => {
    const model = new DaemonModel();
    expect(model.apply("inputs", [{ id: 1 }])).toEqual({
      ok: true,
      change: { status: false, live: false, recall: false, presets: false },
    });
  });
});
