// The routes made for control surfaces, through the packaged module: next and previous, a
// duration that replaces the stored one, and the network listener's access keys.

import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { Daemon, EventLog, layout } from "./daemon.js";
import { CompanionHost } from "./host.js";

// Layouts none of which the simulated switcher starts on (it starts on four quarter-size boxes).
const TWO_UP = layout([
  { x: -800, y: 0, size: 500 },
  { x: 800, y: 0, size: 500 },
]);
const SINGLE = layout([{ x: 0, y: 0, size: 1000 }]);
const PICTURE_IN_PICTURE = layout([
  { x: 0, y: 0, size: 1000 },
  { x: 1100, y: -550, size: 300 },
]);

describe("the Companion module on the control routes", () => {
  let daemon: Daemon;
  let host: CompanionHost | undefined;

  beforeAll(async () => {
    daemon = await Daemon.start({ network: "127.0.0.1" });
    await daemon.connectMock();
  });

  afterEach(async () => {
    await host?.stop();
    host = undefined;
  });

  afterAll(async () => {
    await daemon?.remove();
  });

  async function startHost(): Promise<CompanionHost> {
    host = await CompanionHost.start({ host: "127.0.0.1", port: daemon.port });
    await host.waitFor("status ok", () => host?.lastStatus?.status === "ok");
    return host;
  }

  it("walks the preset list with next and previous from the preset on air, with a duration that replaces the stored one", async () => {
    // The library lists the newest first: C, B, A.
    await daemon.createPreset("A", SINGLE);
    await daemon.createPreset("B", TWO_UP);
    await daemon.createPreset("C", PICTURE_IN_PICTURE);
    const companion = await startHost();
    const events = await EventLog.open(daemon.baseUrl);
    try {
      // None of them is on air (the simulated switcher starts on other boxes): next is the first.
      for (const [actionId, expected] of [
        ["recall_next", "C"],
        ["recall_next", "B"],
        ["recall_previous", "C"],
        ["recall_previous", "A"],
        ["recall_next", "C"],
      ]) {
        await companion.runAction(actionId!, { superSource: 0, duration: "0" });
        await companion.waitFor(
          `${expected} on air after ${actionId}`,
          () => companion.variables.get("live_preset_1") === expected,
        );
      }
      await events.waitFor("five recalls", () => events.recalls("started").length === 5);
      expect(events.recalls("started").map((recall) => recall.durationMs)).toEqual([0, 0, 0, 0, 0]);
    } finally {
      events.close();
    }
  });

  it("shows bad key for a wrong key on the network listener, and ok for a right one", async () => {
    const key = await daemon.createAccessKey("Companion test");
    host = await CompanionHost.start({ host: "127.0.0.1", port: daemon.networkPort }, { key: `${key}x` });
    const companion = host;
    await companion.waitFor("bad key", () => {
      return (
        companion.lastStatus?.status === "authentication_failure" &&
        companion.variables.get("connection") === "bad key"
      );
    });
    expect(companion.lastStatus?.message).toContain("the access key was refused");

    await companion.updateConfig({ host: "127.0.0.1", port: daemon.networkPort }, { key });
    await companion.waitFor("ok with the right key", () => companion.lastStatus?.status === "ok");
  });
});

describe("the Companion module on IPv6", () => {
  let daemon: Daemon;
  let host: CompanionHost | undefined;

  beforeAll(async () => {
    daemon = await Daemon.start({ network: "::1" });
    await daemon.connectMock();
  });

  afterAll(async () => {
    await host?.stop();
    await daemon?.remove();
  });

  it("reaches the daemon's network listener at ::1, bare and in brackets, and recalls through it", async () => {
    const id = await daemon.createPreset("Two Up", TWO_UP);
    const key = await daemon.createAccessKey("Companion on IPv6");
    host = await CompanionHost.start({ host: "::1", port: daemon.networkPort }, { key });
    const companion = host;
    await companion.waitFor("ok", () => companion.lastStatus?.status === "ok");
    await companion.waitFor("the preset", () =>
      companion.presets.some((preset) => preset.id === `preset_${id}`),
    );

    const seen = companion.statuses.length;
    await companion.updateConfig({ host: "[::1]", port: daemon.networkPort }, { key });
    await companion.waitFor("ok again", () =>
      companion.statuses.slice(seen).some((entry) => entry.status === "ok"),
    );
    await companion.runAction("recall_preset", { preset: id, duration: "0" });
    await companion.waitFor("Two Up on air", () => companion.variables.get("live_preset_1") === "Two Up");
    expect(await daemon.superSource(0)).toEqual(TWO_UP.boxes);
  });
});
