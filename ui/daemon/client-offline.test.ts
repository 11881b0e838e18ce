import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { DaemonClient, DaemonUnreachableError } from "./client";
import { motion, presetRecord, superSource } from "./fixtures";
import { FACTORY_ART, FACTORY_BORDER } from "../editor/look";
import { OFFLINE_STORE_KEY } from "./offline-store";
import type { PresetRecord } from "./records";
import { closedPortBaseUrl, MemoryStorage } from "./stub-daemon";

let baseUrl: string;
let storage: MemoryStorage;
let client: DaemonClient;
let clock: Date;
let uuids: number;

beforeAll(async () => {
  baseUrl = await closedPortBaseUrl();
});
beforeEach(() => {
  storage = new MemoryStorage();
  clock = new Date("2026-03-01T10:00:00.123Z");
  uuids = 0;
  client = new DaemonClient({
    baseUrl,
    storage,
    now: () => clock,
    randomUUID: () => `00000000-0000-4000-8000-${String(++uuids).padStart(12, "0")}`,
  });
});

const stored = (): PresetRecord[] =>
  JSON.parse(storage.getItem(OFFLINE_STORE_KEY) ?? "null") as PresetRecord[];
const store = (value: unknown) => storage.setItem(OFFLINE_STORE_KEY, JSON.stringify(value));

describe("without a daemon", () => {
  it("reports a disconnected simulated switcher as the status", async () => {
    const status = await client.fetchStatus();
    expect(status).toStrictEqual({
      mode: "mock",
      connection: "disconnected",
      updatedAt: "2026-03-01T10:00:00.123Z",
    });
  });

  it.each<[string, (c: DaemonClient) => Promise<unknown>]>([
    ["fetchCompanionStatus", (c) => c.fetchCompanionStatus()],
    ["fetchSettings", (c) => c.fetchSettings()],
    ["saveSettings", (c) => c.saveSettings({ frameRateHz: 30 })],
    ["connectSwitcher", (c) => c.connectSwitcher("10.0.0.5")],
    ["fetchState", (c) => c.fetchState()],
    ["recallPreset", (c) => c.recallPreset("a", false, superSource())],
    ["capturePreset", (c) => c.capturePreset("Captured")],
  ])("%s fails with the transport's message and leaves the store alone", async (_name, call) => {
    const failure = call(client);
    await expect(failure).rejects.toBeInstanceOf(DaemonUnreachableError);
    await expect(failure).rejects.toThrow(`Cannot reach the Isoquad daemon at ${baseUrl}: `);
    expect(storage.values.size).toBe(0);
  });
});

describe("offline store", () => {
  it("creates a record with a trimmed name, the offline source, one time for both stamps, at the front", async () => {
    store([presetRecord("older", "Older")]);
    const summary = await client.createPreset("  Wide shot \t", superSource(), motion, {
      widescreenGridSubdivisions: 8,
      squareGridSubdivisions: 4,
      squareGrid: true,
    });
    const [created, older] = stored();
    const id = "00000000-0000-4000-8000-000000000001";
    expect(JSON.stringify(created)).toBe(
      JSON.stringify({
        schemaVersion: 1,
        id,
        name: "Wide shot",
        createdAt: "2026-03-01T10:00:00.123Z",
        updatedAt: "2026-03-01T10:00:00.123Z",
        source: { mode: "mock", productIdentifier: "Offline editor", apiVersion: null },
        widescreenGridSubdivisions: 8,
        squareGridSubdivisions: 4,
        squareGrid: true,
        superSource: superSource(),
        motion,
      }),
    );
    expect(older?.id).toBe("older");
    expect(summary).toEqual({
      id,
      name: "Wide shot",
      createdAt: "2026-03-01T10:00:00.123Z",
      source: created?.source,
      boxes: superSource().boxes,
    });
  });

  it("creates without motion and grid values a record holding neither", async () => {
    await client.createPreset("Plain", superSource());
    expect(Object.keys(stored()[0] ?? {})).toEqual([
      "schemaVersion",
      "id",
      "name",
      "createdAt",
      "updatedAt",
      "source",
      "superSource",
    ]);
  });

  it("keeps copies, so later changes to the caller's objects do not reach the store", async () => {
    const layout = superSource();
    const movement = structuredClone(motion);
    const summary = await client.createPreset("Copy", layout, movement);
    (layout.boxes[0] as { x: number }).x = 999;
    movement.masterDurationMs = 5;
    const fetched = await client.fetchPreset(summary.id);
    expect(fetched.superSource).toEqual(superSource());
    expect(fetched.motion).toEqual(motion);
    fetched.name = "changed";
    expect((await client.fetchPreset(summary.id)).name).toBe("Copy");
  });

  it("uses real random UUIDs and ISO times with milliseconds by default", async () => {
    const plain = new DaemonClient({ baseUrl, storage });
    const a = await plain.createPreset("A", superSource());
    const b = await plain.createPreset("B", superSource());
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a.id).not.toBe(b.id);
    expect(a.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it("lists summaries in store order and fetches the first record with an id", async () => {
    store([presetRecord("b", "B"), presetRecord("a", "A"), presetRecord("b", "Second B")]);
    expect((await client.listPresets()).map((summary) => [summary.id, summary.name])).toEqual([
      ["b", "B"],
      ["a", "A"],
      ["b", "Second B"],
    ]);
    expect((await client.fetchPreset("b")).name).toBe("B");
    await expect(client.fetchPreset("missing")).rejects.toHaveProperty("message", "Preset not found");
  });

  it("updates in place: keeps other fields and the stored motion, takes what is given", async () => {
    const original = presetRecord("b", "B", { motion, gridSubdivisions: 12, squareGrid: false });
    store([presetRecord("a", "A"), original, presetRecord("c", "C")]);
    clock = new Date("2026-03-02T08:30:00.000Z");

    const summary = await client.updatePreset("b", "  Renamed ", superSource(200), undefined, {
      squareGrid: true,
    });

    const records = stored();
    expect(records.map((record) => record.id)).toEqual(["a", "b", "c"]);
    expect(records[1]).toStrictEqual({
      ...original,
      name: "Renamed",
      updatedAt: "2026-03-02T08:30:00.000Z",
      squareGrid: true,
      superSource: superSource(200),
    });
    expect(summary.boxes).toEqual(superSource(200).boxes);
  });

  it("replaces the motion when one is given", async () => {
    store([presetRecord("b", "B", { motion })]);
    const newMotion = { masterDurationMs: 400, boxes: [] };
    await client.updatePreset("b", "B", superSource(), newMotion);
    expect(stored()[0]?.motion).toEqual(newMotion);
  });

  it("fails to update an id that is not stored, and writes nothing", async () => {
    store([presetRecord("a", "A")]);
    const before = storage.getItem(OFFLINE_STORE_KEY);
    await expect(client.updatePreset("missing", "x", superSource())).rejects.toHaveProperty(
      "message",
      "Preset not found",
    );
    expect(storage.getItem(OFFLINE_STORE_KEY)).toBe(before);
  });

  it("deletes every record with the id; an unknown id is no error", async () => {
    store([presetRecord("a", "A"), presetRecord("b", "B"), presetRecord("a", "A again")]);
    await client.deletePreset("a");
    expect(stored().map((record) => record.id)).toEqual(["b"]);
    await expect(client.deletePreset("missing")).resolves.toBeUndefined();
    expect(stored().map((record) => record.id)).toEqual(["b"]);
  });

  it("replaces the whole store with copies of the given records, as they are", async () => {
    store([presetRecord("old", "Old")]);
    const given = [presetRecord("x", "  X  ", { gridSubdivisions: 4 }), presetRecord("y", "Y")];
    const summaries = await client.replacePresets(given);
    expect(stored()).toEqual(given);
    expect(summaries.map((summary) => summary.name)).toEqual(["  X  ", "Y"]);
    given[0]!.name = "changed";
    expect(stored()[0]?.name).toBe("  X  ");

    await client.replacePresets([]);
    expect(stored()).toEqual([]);
  });

  it.each([
    ["an empty object", {}],
    ["a record without boxes", { ...presetRecord("b", "B"), superSource: { id: 0 } }],
    ["a record whose id is a number", { ...presetRecord("b", "B"), id: 7 }],
    ["a record whose boxes hold null", { ...presetRecord("b", "B"), superSource: { id: 0, boxes: [null] } }],
    ["an array", []],
  ])("refuses a replace holding %s and keeps the stored library whole", async (_name, bad) => {
    store([presetRecord("old", "Old")]);
    const before = storage.getItem(OFFLINE_STORE_KEY);
    await expect(
      client.replacePresets([presetRecord("x", "X"), bad as unknown as PresetRecord]),
    ).rejects.toHaveProperty("message", "The show contains an invalid preset");
    expect(storage.getItem(OFFLINE_STORE_KEY)).toBe(before);
    await expect(client.listPresets()).resolves.toHaveLength(1);
  });

  it("keeps a preset's look and lists its art and border, as the daemon's list does", async () => {
    const withLook = { ...superSource(), art: FACTORY_ART, border: { ...FACTORY_BORDER, enabled: true } };
    const summary = await client.createPreset("Look", withLook, { ...motion, artChangeAt: "end" });
    expect(stored()[0]?.superSource).toEqual(withLook);
    expect(summary).toMatchObject({ art: FACTORY_ART, border: { ...FACTORY_BORDER, enabled: true } });
    expect(await client.listPresets()).toEqual([summary]);
    // A record from before the look lists without one.
    store([presetRecord("old", "Old")]);
    expect(Object.keys((await client.listPresets())[0] ?? {})).toEqual([
      "id",
      "name",
      "createdAt",
      "source",
      "boxes",
    ]);
  });

  it.each<[string, (c: DaemonClient) => Promise<unknown>, string]>([
    [
      "a create",
      (c) => c.createPreset("Bad", { ...superSource(), art: { ...FACTORY_ART, clip: 1001 } }),
      "superSource.art.clip must be an integer from 0 to 1000",
    ],
    [
      "an update",
      (c) => c.updatePreset("old", "Old", superSource(), { ...motion, artChangeAt: "later" }),
      'motion.artChangeAt must be "start" or "end"',
    ],
    [
      "a replace, naming the preset by its place",
      (c) =>
        c.replacePresets([
          presetRecord("x", "X"),
          presetRecord("y", "Y", {
            superSource: { ...superSource(), border: { ...FACTORY_BORDER, hue: 3600 } },
          }),
        ]),
      "presets[1].superSource.border.hue must be an integer from 0 to 3599",
    ],
  ])(
    "refuses %s whose look the daemon would refuse, naming the field, and writes nothing",
    async (_name, call, message) => {
      store([presetRecord("old", "Old")]);
      const before = storage.getItem(OFFLINE_STORE_KEY);
      await expect(call(client)).rejects.toHaveProperty("message", message);
      expect(storage.getItem(OFFLINE_STORE_KEY)).toBe(before);
    },
  );

  it("lists the readable records of a store holding unreadable ones, and reports each unreadable one once", async () => {
    const reports: string[] = [];
    const reporting = new DaemonClient({
      baseUrl,
      storage,
      reportOfflineProblem: (line) => reports.push(line),
    });
    store([
      presetRecord("a", "A"),
      {},
      { ...presetRecord("c", "Broken"), superSource: null },
      presetRecord("d", "D"),
    ]);
    const listed = await reporting.listPresets();
    expect(listed.map((summary) => summary.id)).toEqual(["a", "d"]);
    await reporting.listPresets();
    expect(reports).toEqual([
      "The offline library holds a preset that cannot be read (entry 2); it is left out of the list",
      'The offline library holds a preset that cannot be read ("Broken"); it is left out of the list',
    ]);
    // Nothing is thrown away on the way: a later change keeps the unreadable records stored.
    await reporting.createPreset("New", superSource());
    expect(stored()).toHaveLength(5);
    await expect(reporting.fetchPreset("d")).resolves.toHaveProperty("name", "D");
  });

  it.each([
    ["missing", undefined],
    ["not JSON", "{presets"],
    ["a JSON object", JSON.stringify({ 0: presetRecord("a", "A") })],
    ["JSON null", "null"],
    ["a JSON number", "3"],
  ])(
    "treats a store value that is %s as empty, and the next create writes a fresh array",
    async (_name, value) => {
      if (value !== undefined) storage.setItem(OFFLINE_STORE_KEY, value);
      await expect(client.listPresets()).resolves.toEqual([]);
      await expect(client.fetchPreset("a")).rejects.toHaveProperty("message", "Preset not found");
      await client.createPreset("New", superSource());
      expect(stored().map((record) => record.name)).toEqual(["New"]);
    },
  );

  it("reads an unavailable storage as empty", async () => {
    const refusing = new DaemonClient({
      baseUrl,
      storage: {
        getItem: () => {
          throw new Error("The operation is insecure.");
        },
        setItem: () => {},
      },
    });
    await expect(refusing.listPresets()).resolves.toEqual([]);
  });

  it("fails an operation whose write fails, with the storage's message", async () => {
    store([presetRecord("a", "A")]);
    storage.failWrites = true;
    const quota = "The quota has been exceeded.";
    await expect(client.createPreset("New", superSource())).rejects.toHaveProperty("message", quota);
    await expect(client.updatePreset("a", "A", superSource())).rejects.toHaveProperty("message", quota);
    await expect(client.deletePreset("a")).rejects.toHaveProperty("message", quota);
    await expect(client.replacePresets([])).rejects.toHaveProperty("message", quota);
    storage.failWrites = false;
    expect(stored().map((record) => record.id)).toEqual(["a"]);
  });
});
