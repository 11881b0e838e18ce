// Small records shared by the tests of the daemon client, the show files and the client suite.

import type { SuperSourceRecord } from "../editor/geometry";
import type { PresetRecord } from "./records";

export function superSource(x = 0): SuperSourceRecord {
  return {
    id: 0,
    boxes: [0, 1, 2, 3].map((id) => ({
      id,
      enabled: id < 2,
      source: id + 1,
      x: x + id * 100,
      y: 0,
      size: 500,
      cropTop: 0,
      cropRight: 0,
      cropBottom: 0,
      cropLeft: 0,
    })),
  };
}

export const motion = { masterDurationMs: 1000, boxes: [{ live: { id: 0 }, delayMs: 0, durationMs: 1000 }] };

export function presetRecord(id: string, name: string, extra: Partial<PresetRecord> = {}): PresetRecord {
  return {
    schemaVersion: 1,
    id,
    name,
    createdAt: "2026-03-01T10:00:00.000Z",
    updatedAt: "2026-03-01T10:00:00.000Z",
    source: { mode: "mock", productIdentifier: "Mock ATEM", apiVersion: "1.0" },
    superSource: superSource(),
    ...extra,
  };
}
