import { readFile } from "node:fs/promises";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DaemonClient } from "../../ui/daemon/client";
import { StreamDown } from "../../ui/daemon/event-stream";
import { decodeLiveEvent, type LiveEvent } from "../../ui/daemon/records";
import { motion, presetRecord, superSource } from "../../ui/daemon/fixtures";
import { OFFLINE_STORE_KEY } from "../../ui/daemon/offline-store";
import { MemoryStorage } from "../../ui/daemon/stub-daemon";
import { makeFolder, removeFolder, startDaemon, type RunningDaemon } from "./daemon";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

async function waitFor<T>(
  read: () => Promise<T>,
  done: (value: T) => boolean,
  timeoutMs = 5_000,
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (done(value) || Date.now() > deadline) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe("the client against the running daemon", () => {
  let folder: string;
  let daemon: RunningDaemon;
  let storage: MemoryStorage;
  let client: DaemonClient;

  beforeAll(async () => {
    folder = await makeFolder();
    daemon = await startDaemon(folder);
    storage = new MemoryStorage();
    client = new DaemonClient({ baseUrl: daemon.baseUrl, storage });
  });
  afterAll(async () => {
    await daemon?.stop();
    await removeFolder(folder);
  });

  it("reads the status, settings, switcher state and Companion status", async () => {
    const status = await client.fetchStatus();
    expect(status).toMatchObject({ mode: "mock", connection: "disconnected" });
    expect(status.updatedAt).toMatch(/Z$/);
    expect(await client.fetchSettings()).toEqual({ frameRateHz: 50 });
    const state = await client.fetchState();
    expect(state.inputs.find((input) => input.id === 0)).toMatchObject({ longName: "Black" });
    expect(state.superSources[0]?.boxes).toHaveLength(4);
    expect(await client.fetchCompanionStatus()).toEqual({ verifiedPresetIds: [], superSources: [] });
  });

  it("saves a partial settings object, which the daemon keeps on disk", async () => {
    expect(await client.saveSettings({ frameRateHz: 30 })).toEqual({ frameRateHz: 30 });
    expect(await client.fetchSettings()).toEqual({ frameRateHz: 30 });
    expect(JSON.parse(await readFile(daemon.settingsPath, "utf8"))).toMatchObject({ frameRateHz: 30 });
    await expect(client.saveSettings({ frameRateHz: 61 })).rejects.toHaveProperty(
      "message",
      "Daemon returned 400",
    );
  });

  it("connects the simulated switcher, and shows the daemon's text when a connect is refused", async () => {
    const answer = await client.connectSwitcher("mock");
    expect(["connecting", "connected"]).toContain(answer.connection);
    const status = await waitFor(client.fetchStatus, (s) => s.connection === "connected");
    expect(status).toMatchObject({ mode: "mock", connection: "connected" });

    const refused = client.connectSwitcher("");
    await expect(refused).rejects.toThrow();
    await expect(refused).rejects.not.toHaveProperty("message", expect.stringMatching(/^Daemon returned/));
  });

  it("creates, reads, updates and deletes a preset without touching the offline store", async () => {
    const grid = { widescreenGridSubdivisions: 8, squareGridSubdivisions: 4, squareGrid: true };
    const created = await client.createPreset("Two-Up", superSource(), motion, grid);
    expect(created.id).toMatch(UUID);
    expect(created.boxes).toEqual(superSource().boxes);
    expect((await client.listPresets()).map((summary) => summary.id)).toContain(created.id);

    const record = await client.fetchPreset(created.id);
    expect(record).toMatchObject({
      schemaVersion: 1,
      id: created.id,
      name: "Two-Up",
      superSource: superSource(),
    });
    expect(record).toMatchObject(grid);
    expect(record.motion).toEqual(motion);

    const updated = await client.updatePreset(created.id, "Renamed", superSource(400), undefined, {
      squareGrid: false,
    });
    expect(updated).toMatchObject({ id: created.id, name: "Renamed", boxes: superSource(400).boxes });
    expect((await client.fetchPreset(created.id)).squareGrid).toBe(false);

    await client.deletePreset(created.id);
    await expect(client.fetchPreset(created.id)).rejects.toHaveProperty("message", "Daemon returned 404");
    expect(storage.getItem(OFFLINE_STORE_KEY)).toBeNull();
  });

  it("replaces the whole library, answering the summaries in the given order", async () => {
    const given = [
      presetRecord("6f1c1d40-3c53-4d0f-a7a4-2c2f3f3b6a01", "Second", {
        superSource: superSource(300),
        motion,
      }),
      presetRecord("6f1c1d40-3c53-4d0f-a7a4-2c2f3f3b6a02", "First", { gridSubdivisions: 12 }),
    ];
    const summaries = await client.replacePresets(given);
    expect(summaries.map((summary) => summary.name)).toEqual(["Second", "First"]);
    expect((await client.listPresets()).map((summary) => summary.id).sort()).toEqual(
      given.map((p) => p.id).sort(),
    );
    expect((await client.fetchPreset(given[0]!.id)).superSource).toEqual(superSource(300));

    // The daemon's own refusal text is what the user sees.
    const broken = client.replacePresets([{ name: "no id" } as never]);
    await expect(broken).rejects.not.toHaveProperty("message", expect.stringMatching(/^Daemon returned/));

    await expect(client.replacePresets([])).resolves.toEqual([]);
    expect(await client.listPresets()).toEqual([]);
  });

  it("captures the switcher's layout and recalls a preset", async () => {
    const captured = await client.capturePreset("Captured", { widescreenGridSubdivisions: 16 });
    expect(captured.boxes).toHaveLength(4);
    expect((await client.fetchPreset(captured.id)).widescreenGridSubdivisions).toBe(16);

    const result = await client.recallPreset(captured.id, false, superSource(), motion);
    expect(result.plan.actions).toHaveLength(4);
  });

  it("keeps an id from a file inside the presets route", async () => {
    const before = await readFile(daemon.settingsPath, "utf8");
    await expect(client.fetchPreset("../settings")).rejects.toHaveProperty(
      "message",
      expect.stringMatching(/^Daemon returned 4/),
    );
    await expect(client.deletePreset("../settings")).rejects.toHaveProperty(
      "message",
      expect.stringMatching(/^Daemon returned 4/),
    );
    expect(await readFile(daemon.settingsPath, "utf8")).toBe(before);
    expect((await client.fetchSettings()).frameRateHz).toBe(30);
  });
});

describe("the client when the daemon goes away and comes back", () => {
  let folder: string;

  beforeAll(async () => {
    folder = await makeFolder();
  });
  afterAll(async () => {
    await removeFolder(folder);
  });

  it("falls back to the offline store, and never merges it into the daemon's library", async () => {
    const storage = new MemoryStorage();
    let daemon = await startDaemon(folder);
    try {
      const online = await new DaemonClient({ baseUrl: daemon.baseUrl, storage }).createPreset(
        "Online",
        superSource(),
      );
      const baseUrl = daemon.baseUrl;
      await daemon.stop();

      const client = new DaemonClient({ baseUrl, storage });
      expect(await client.fetchStatus()).toMatchObject({ mode: "mock", connection: "disconnected" });
      expect(await client.listPresets()).toEqual([]);
      const offline = await client.createPreset("  Offline  ", superSource());
      expect(offline.name).toBe("Offline");
      await expect(client.fetchState()).rejects.toThrow(`Cannot reach the Isoquad daemon at ${baseUrl}`);

      daemon = await startDaemon(folder);
      const again = new DaemonClient({ baseUrl: daemon.baseUrl, storage });
      expect((await again.listPresets()).map((summary) => summary.id)).toEqual([online.id]);
      await daemon.stop();
      expect((await again.listPresets()).map((summary) => summary.id)).toEqual([offline.id]);
    } finally {
      await daemon.stop();
    }
  });
});

describe("the event stream of the running daemon", () => {
  let folder: string;

  beforeAll(async () => {
    folder = await makeFolder();
  });
  afterAll(async () => {
    await removeFolder(folder);
  });

  it("tells the whole state, then each change in records the page decodes, and ends with the daemon", async () => {
    const daemon = await startDaemon(folder);
    const events: LiveEvent[] = [];
    const undecoded: string[] = [];
    const downs: StreamDown[] = [];
    const client = new DaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
    const follower = client.followEvents({
      onOpen: () => undefined,
      onEvent: (event) => {
        const decoded = decodeLiveEvent(event.name, event.data, () => new Date());
        if (decoded) events.push(decoded);
        else undecoded.push(`${event.name} ${event.data}`);
      },
      onDown: (down) => downs.push(down),
    });
    const named = (name: LiveEvent["name"]) => events.filter((event) => event.name === name);
    try {
      follower.start();
      await waitFor(
        async () => events.length,
        (count) => count >= 4,
      );
      expect(events.map((event) => event.name)).toEqual(["status", "inputs", "companion", "presets"]);
      expect(named("status")[0]).toMatchObject({ status: { mode: "mock", connection: "disconnected" } });

      await client.connectSwitcher("mock");
      const created = await client.createPreset("Live", (await client.fetchState()).superSources[0]!);
      // The preset's events follow the answer to its creation, after those of the connection:
      // the library's new revision, and Companion status naming the preset on air.
      await waitFor(
        async () => [named("presets").at(-1), named("companion").at(-1)] as const,
        ([presets, companion]) =>
          presets?.name === "presets" &&
          presets.revision === 1 &&
          JSON.stringify(companion).includes(created.id),
      );
      expect(named("status").at(-1)).toMatchObject({ status: { connection: "connected" } });
      expect(
        named("superSource").map((event) => event.name === "superSource" && event.superSource.id),
      ).toEqual([0, 1]);
      expect(named("presets").at(-1)).toEqual({ name: "presets", revision: 1 });
      // The preset holds the layout on air, so Companion status names it there.
      expect(named("companion").at(-1)).toMatchObject({
        companion: { superSources: [{ id: 0, livePresets: [{ id: created.id, name: "Live" }] }, { id: 1 }] },
      });
      expect(undecoded).toEqual([]);
    } finally {
      await daemon.stop();
    }
    await waitFor(
      async () => downs.length,
      (count) => count > 0,
    );
    follower.stop();
    expect(downs[0]).toBe(StreamDown.Ended);
  });
});
