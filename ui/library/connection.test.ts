import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { configureDaemonClient } from "./client";
import { loadStatus, shortNamesFrom, sourceOptionsFrom, status, statusText, stopPolling } from "./connection";
import { connectionError } from "./errors";
import { applyTitle } from "./presets";
import type { StatusRecord } from "./records";
import { closedPortBaseUrl, MemoryStorage, StubDaemon } from "./stub-daemon";

const at = "2026-01-01T00:00:00Z";
const record = (fields: Partial<StatusRecord>): StatusRecord => ({
  mode: "atem",
  connection: "disconnected",
  updatedAt: at,
  ...fields,
});

describe("statusText", () => {
  it.each([
    // connected: the simulated switcher, a named product, an unnamed one
    [
      record({ connection: "connected", mode: "mock", productIdentifier: "ATEM 2 M/E" }),
      false,
      "Connected: Mock ATEM",
    ],
    [record({ connection: "connected", productIdentifier: "ATEM 2 M/E" }), false, "Connected: ATEM 2 M/E"],
    [record({ connection: "connected" }), false, "Connected: Unknown ATEM"],
    [record({ connection: "connected", productIdentifier: "" }), true, "Connected: Unknown ATEM"],
    // connecting: by the daemon, or while a connect request runs
    [record({ connection: "connecting" }), false, "Connecting"],
    [record({ connection: "disconnected" }), true, "Connecting"],
    [undefined, true, "Connecting"],
    // otherwise disconnected, also without any status
    [record({ connection: "disconnected" }), false, "Disconnected"],
    [undefined, false, "Disconnected"],
  ])("%o, connecting %s: %s", (status, connecting, text) => {
    expect(statusText(status, connecting)).toBe(text);
  });
});

describe("switcher inputs", () => {
  it("puts Black first, then the other inputs by id, named long, short or numbered", () => {
    const inputs = [
      { id: 5, shortName: "CAM5", longName: "Camera 5" },
      { id: 0, shortName: "BLK", longName: "Black hole" },
      { id: 2, shortName: "CAM2", longName: "" },
      { id: 3010, shortName: "", longName: "" },
    ];
    expect(sourceOptionsFrom(inputs)).toEqual([
      { id: 0, name: "Black" },
      { id: 2, name: "CAM2" },
      { id: 5, name: "Camera 5" },
      { id: 3010, name: "Input 3010" },
    ]);
    expect([...shortNamesFrom(inputs)]).toEqual([
      [5, "CAM5"],
      [0, "BLK"],
      [2, "CAM2"],
      [3010, ""],
    ]);
  });

  it("offers only Black for an empty input list", () => {
    expect(sourceOptionsFrom([])).toEqual([{ id: 0, name: "Black" }]);
  });
});

describe("applyTitle", () => {
  it.each([
    [undefined, "Apply to mock ATEM"],
    [record({ mode: "mock", connection: "connected" }), "Apply to mock ATEM"],
    [record({ mode: "atem", connection: "disconnected" }), "Apply to mock ATEM"],
    [record({ mode: "atem", connection: "connecting" }), "Apply to mock ATEM"],
    [record({ mode: "atem", connection: "connected" }), "Apply the selected layout to the ATEM"],
  ])("%o: %s", (status, title) => {
    expect(applyTitle(status)).toBe(title);
  });
});

describe("the first status", () => {
  let daemon: StubDaemon;
  beforeAll(async () => {
    daemon = await StubDaemon.start();
  });
  afterAll(() => daemon.close());
  afterEach(() => {
    stopPolling();
    connectionError.value = "";
    status.value = undefined;
  });

  it.each([
    ["a web server's page", { status: 404, body: "<html>Not Found</html>" }],
    ["another program's JSON", { status: 200, body: { ok: true } }],
    ["text that is not JSON", { status: 200, body: "hello" }],
  ])("names another program on the daemon's address when it gets %s", async (_name, answer) => {
    daemon.handler = () => answer;
    configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
    await loadStatus();
    expect(connectionError.value).toBe(
      `Another program holds the daemon's address ${daemon.baseUrl}, so Isoquad cannot reach its daemon`,
    );
    expect(status.value).toBeUndefined();
  });

  it("takes the daemon's own status without a word, and without a daemon the offline status", async () => {
    daemon.handler = (request) =>
      request.path === "/api/v1/status"
        ? { status: 200, body: { mode: "mock", version: "1.0.5", connection: "connected", updatedAt: at } }
        : { status: 200, body: { verifiedPresetIds: [] } };
    configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
    await loadStatus();
    expect([connectionError.value, status.value?.connection]).toEqual(["", "connected"]);
    stopPolling();

    configureDaemonClient({ baseUrl: await closedPortBaseUrl(), storage: new MemoryStorage() });
    await loadStatus();
    expect([connectionError.value, status.value?.connection]).toEqual(["", "disconnected"]);
  });
});
