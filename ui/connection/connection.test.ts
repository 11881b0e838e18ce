import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { editor } from "../editor/document";
import { sourceOptions } from "../editor/sources";
import { configureDaemonClient } from "../daemon/client";
import {
  chooseSuperSource,
  loadCompanionStatus,
  loadSettings,
  loadStatus,
  noSuperSourceMessage,
  shortNamesFrom,
  sourceOptionsFrom,
  status as heldStatus,
  statusText,
  statusTitle,
  stopFollowingDaemon,
  livePresetIds,
  livePresetIdsOf,
} from "./connection";
import { onAirLayouts, streamOpen } from "../daemon/live";
import { closedPortBaseUrl, MemoryStorage, StubDaemon } from "../daemon/stub-daemon";
import { connectionError } from "../errors/errors";
import type { StatusRecord } from "../daemon/records";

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
    // reconnecting: the daemon lost or could not reach the switcher and tries it again
    [
      record({
        connection: "connecting",
        host: "10.0.0.5",
        lastError: "no answer from the switcher for 5 s",
      }),
      false,
      "Reconnecting to 10.0.0.5…",
    ],
    [
      record({ connection: "connecting", lastError: "the switcher closed the connection" }),
      false,
      "Reconnecting…",
    ],
    // a connect of the user's own runs: its attempt, not the old error, is what the bar shows
    [record({ connection: "connecting", host: "10.0.0.5", lastError: "refused" }), true, "Connecting"],
    // otherwise disconnected, also without any status
    [record({ connection: "disconnected" }), false, "Disconnected"],
    [undefined, false, "Disconnected"],
  ])("%o, connecting %s: %s", (status, connecting, text) => {
    expect(statusText(status, connecting)).toBe(text);
  });

  it.each([
    [
      record({ connection: "connecting", lastError: "no answer from the switcher for 5 s" }),
      "no answer from the switcher for 5 s",
    ],
    [
      record({ connection: "disconnected", lastError: "the switcher did not answer within 5 s" }),
      "the switcher did not answer within 5 s",
    ],
    // nothing to explain
    [record({ connection: "connecting" }), undefined],
    [record({ connection: "connecting", lastError: "" }), undefined],
    [record({ connection: "connected", lastError: "stale" }), undefined],
    [undefined, undefined],
  ])("title of %o: %s", (status, title) => {
    expect(statusTitle(status)).toBe(title);
  });
});

describe("noSuperSourceMessage", () => {
  const connected = record({ connection: "connected", productIdentifier: "ATEM Mini" });
  it.each<[string, StatusRecord | undefined, readonly number[] | undefined, number, string, string]>([
    // a connected switcher without the chosen one
    [
      "none at all",
      connected,
      [],
      0,
      "ATEM Mini has no SuperSource, so there is no layout to capture",
      "ATEM Mini has no SuperSource, so there is nothing to apply the layout to",
    ],
    [
      "only the first, the second chosen",
      record({ connection: "connected", productIdentifier: "ATEM 2 M/E Production Studio 4K" }),
      [0],
      1,
      "ATEM 2 M/E Production Studio 4K has no SuperSource 2, so there is no layout to capture",
      "ATEM 2 M/E Production Studio 4K has no SuperSource 2, so there is nothing to apply the layout to",
    ],
    [
      "the simulated switcher, by the name the bar shows",
      record({ connection: "connected", mode: "mock", productIdentifier: "ATEM Constellation 8K" }),
      [0],
      1,
      "Mock ATEM has no SuperSource 2, so there is no layout to capture",
      "Mock ATEM has no SuperSource 2, so there is nothing to apply the layout to",
    ],
    [
      "an unnamed switcher",
      record({ connection: "connected" }),
      [1],
      0,
      "This switcher has no SuperSource 1, so there is no layout to capture",
      "This switcher has no SuperSource 1, so there is nothing to apply the layout to",
    ],
    // nothing to say: it has the chosen one, its state is not read yet, or the daemon answers itself
    ["the second of two", connected, [0, 1], 1, "", ""],
    ["no state read", connected, undefined, 1, "", ""],
    ["not connected", record({ connection: "connecting" }), [], 1, "", ""],
    ["no status", undefined, [0], 1, "", ""],
  ])("%s", (_name, status, ids, chosen, capture, apply) => {
    expect(noSuperSourceMessage(status, ids, chosen, "capture")).toBe(capture);
    expect(noSuperSourceMessage(status, ids, chosen, "apply")).toBe(apply);
    expect(noSuperSourceMessage(status, ids, chosen, "take")).toBe(capture.replace("capture", "take"));
  });
});

describe("the SuperSource choice in the settings", () => {
  let daemon: StubDaemon;
  let stored: Record<string, unknown>;
  let refusing = false;
  beforeAll(async () => {
    daemon = await StubDaemon.start();
  });
  afterAll(() => daemon.close());
  beforeEach(() => {
    stored = { frameRateHz: 50, superSourceId: 1 };
    refusing = false;
    daemon.requests.length = 0;
    daemon.handler = (request) => {
      if (request.method === "PUT" && request.path === "/api/v1/settings") {
        const patch = JSON.parse(request.body) as Record<string, unknown>;
        if (refusing) return { status: 400, body: { error: "superSourceId must be 0" } };
        stored = { ...stored, ...patch };
      }
      return request.path === "/api/v1/settings" ? { status: 200, body: stored } : { status: 404 };
    };
    configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
    connectionError.value = "";
    editor.layoutEdited.value = false;
  });
  const puts = () =>
    daemon.requests.filter((request) => request.method === "PUT").map((request) => JSON.parse(request.body));

  it("is read at start, saved when the operator changes it, and marks the layout edited", async () => {
    await loadSettings();
    expect(editor.superSourceId.value).toBe(1);
    await chooseSuperSource(1);
    expect([puts(), editor.layoutEdited.value]).toEqual([[], false]);
    await chooseSuperSource(0);
    expect([puts(), editor.layoutEdited.value, stored.superSourceId]).toEqual([
      [{ superSourceId: 0 }],
      true,
      0,
    ]);
    expect(connectionError.value).toBe("");
  });

  it("stays in memory without a daemon, and names a refusal", async () => {
    await loadSettings();
    configureDaemonClient({ baseUrl: await closedPortBaseUrl(), storage: new MemoryStorage() });
    await chooseSuperSource(0);
    expect([editor.superSourceId.value, connectionError.value]).toEqual([0, ""]);

    configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
    refusing = true;
    await chooseSuperSource(0);
    expect([editor.superSourceId.value, connectionError.value]).toEqual([0, "Daemon returned 400"]);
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

describe("a switcher the daemon finds again by itself", () => {
  let daemon: StubDaemon;
  beforeAll(async () => {
    daemon = await StubDaemon.start();
  });
  afterAll(() => daemon.close());
  afterEach(() => stopFollowingDaemon());

  it("has its inputs read afresh once, when a poll sees it connected", async () => {
    let connection = "connecting";
    daemon.handler = (request) => {
      if (request.path === "/api/v1/status")
        return {
          status: 200,
          body: {
            mode: "atem",
            connection,
            host: "10.0.0.5",
            updatedAt: at,
            ...(connection === "connected" ? {} : { lastError: "no answer from the switcher for 5 s" }),
          },
        };
      if (request.path === "/api/v1/companion/status")
        return { status: 200, body: { verifiedPresetIds: [] } };
      if (request.path === "/api/v1/state")
        return {
          status: 200,
          body: { inputs: [{ id: 7, shortName: "CAM7", longName: "Camera 7" }], superSources: [] },
        };
      return { status: 404 };
    };
    configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
    await loadStatus();
    expect(statusText(heldStatus.value, false)).toBe("Reconnecting to 10.0.0.5…");
    await new Promise((resolve) => setTimeout(resolve, 700));
    expect(daemon.requests.filter((request) => request.path === "/api/v1/state")).toHaveLength(0);

    connection = "connected";
    await vi.waitFor(() => expect(sourceOptions.value).toContainEqual({ id: 7, name: "Camera 7" }), {
      timeout: 3000,
    });
    // Later polls of a switcher that stays connected leave the inputs alone.
    await new Promise((resolve) => setTimeout(resolve, 1200));
    expect(daemon.requests.filter((request) => request.path === "/api/v1/state")).toHaveLength(1);
  });
});

describe("polls that find nothing new", () => {
  let daemon: StubDaemon;
  beforeAll(async () => {
    daemon = await StubDaemon.start();
  });
  afterAll(() => daemon.close());
  afterEach(() => stopFollowingDaemon());

  it("leave the status and the verified ids as they were, and take what changed", async () => {
    let polls = 0;
    let productIdentifier = "ATEM 2 M/E";
    let verified = ["a"];
    daemon.handler = (request) => {
      if (request.path === "/api/v1/status")
        // Every answer is taken at another moment, as the daemon's are.
        return {
          status: 200,
          body: { mode: "atem", connection: "connected", productIdentifier, updatedAt: `${polls++}` },
        };
      if (request.path === "/api/v1/companion/status")
        return { status: 200, body: { verifiedPresetIds: [...verified] } };
      return { status: 404 };
    };
    configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
    await loadStatus();
    // As the start-up asks once the first picture is on screen.
    await loadCompanionStatus();
    const [firstStatus, firstIds] = [heldStatus.value, livePresetIds.value];
    expect(firstIds).toEqual(["a"]);
    await vi.waitFor(() => expect(polls).toBeGreaterThanOrEqual(4), { timeout: 3000 });
    expect(heldStatus.value).toBe(firstStatus);
    expect(livePresetIds.value).toBe(firstIds);

    verified = ["a", "b"];
    await vi.waitFor(() => expect(livePresetIds.value).toEqual(["a", "b"]), { timeout: 3000 });
    productIdentifier = "ATEM Constellation 8K";
    await vi.waitFor(() => expect(heldStatus.value?.productIdentifier).toBe(productIdentifier), {
      timeout: 3000,
    });
  });
});

describe("livePresetIdsOf", () => {
  const companion = {
    verifiedPresetIds: ["a", "b", "c"],
    superSources: [
      { id: 0, livePresets: [{ id: "a", name: "A" }] },
      {
        id: 1,
        livePresets: [
          { id: "b", name: "B" },
          { id: "c", name: "C" },
        ],
      },
    ],
  };
  it.each([
    // per SuperSource: only the chosen one's
    [companion, 0, ["a"]],
    [companion, 1, ["b", "c"]],
    // a switcher without the chosen SuperSource, and none connected
    [companion, 2, []],
    [{ verifiedPresetIds: [], superSources: [] }, 0, []],
    // a daemon that does not tell them per SuperSource: its verified presets
    [{ verifiedPresetIds: ["a", "b"] }, 1, ["a", "b"]],
    [undefined, 0, []],
  ])("%j on SuperSource %i: %j", (status, chosen, ids) => {
    expect(livePresetIdsOf(status, chosen)).toEqual(ids);
  });
});

describe("the daemon's event stream", () => {
  let daemon: StubDaemon;
  let eventsAnswer: { status: number; stream?: boolean; body?: unknown };
  const sse = (name: string, data: unknown) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
  const connected = (productIdentifier: string) => ({
    mode: "atem",
    connection: "connected",
    productIdentifier,
  });
  const companion = (...ids: string[]) => ({
    verifiedPresetIds: ids,
    superSources: [{ id: 0, livePresets: ids.map((id) => ({ id, name: id })) }],
  });
  const requestsOf = (path: string) => daemon.requests.filter((request) => request.path === path).length;
  beforeAll(async () => {
    daemon = await StubDaemon.start();
  });
  afterAll(() => daemon.close());
  afterEach(() => {
    stopFollowingDaemon();
    daemon.endStreams();
  });

  it("stands in for polling while it is open, and polling stands in once it ends and is refused", async () => {
    eventsAnswer = {
      status: 200,
      stream: true,
      body:
        sse("status", connected("ATEM 2 M/E")) +
        sse("inputs", [{ id: 4, shortName: "CAM4", longName: "Camera 4" }]) +
        sse("superSource", { id: 0, boxes: [] }) +
        sse("companion", companion("a")),
    };
    daemon.handler = (request) => {
      if (request.path === "/api/v1/status")
        return { status: 200, body: { ...connected("ATEM 2 M/E"), updatedAt: at } };
      if (request.path === "/api/v1/companion/status") return { status: 200, body: companion("polled") };
      if (request.path === "/api/v1/events") return eventsAnswer;
      return { status: 404 };
    };
    configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
    await loadStatus();
    await vi.waitFor(() => expect(livePresetIds.value).toEqual(["a"]));
    expect(streamOpen.value).toBe(true);
    expect(sourceOptions.value).toContainEqual({ id: 4, name: "Camera 4" });
    expect([...onAirLayouts.value.keys()]).toEqual([0]);
    const first = heldStatus.value;

    // Nothing is polled while it is open; what it tells is taken as it comes.
    const polled = requestsOf("/api/v1/status");
    daemon.send(sse("companion", companion("a", "b")));
    await vi.waitFor(() => expect(livePresetIds.value).toEqual(["a", "b"]));
    daemon.send(sse("status", connected("ATEM 2 M/E")));
    daemon.send(sse("status", connected("ATEM Constellation 8K")));
    await vi.waitFor(() => expect(heldStatus.value?.productIdentifier).toBe("ATEM Constellation 8K"));
    expect(heldStatus.value).not.toBe(first);
    await new Promise((resolve) => setTimeout(resolve, 1200));
    expect(requestsOf("/api/v1/status")).toBe(polled);
    expect(requestsOf("/api/v1/state")).toBe(0);

    // The daemon is replaced by one without the stream: polling takes over at once.
    eventsAnswer = { status: 404, body: { error: "no route" } };
    daemon.endStreams();
    await vi.waitFor(() => expect(streamOpen.value).toBe(false));
    expect(onAirLayouts.value.size).toBe(0);
    await vi.waitFor(() => expect(livePresetIds.value).toEqual(["polled"]), { timeout: 3000 });
    await vi.waitFor(() => expect(requestsOf("/api/v1/status")).toBeGreaterThan(polled + 1), {
      timeout: 3000,
    });
    expect(requestsOf("/api/v1/events")).toBe(2);
  });

  // A function, so that the status is not taken to stay undefined after it.
  const forgetStatus = () => {
    heldStatus.value = undefined;
  };
  it.each([
    ["the stream's status comes first", 400, 0, "ATEM from the stream"],
    ["the status request's answer comes first", 0, 400, "ATEM from the request"],
  ])(
    "opens beside the first status request, and whichever tells a status first shows: %s",
    async (_case, statusDelayMs, streamDelayMs, shown) => {
      daemon.handler = (request) => {
        if (request.path === "/api/v1/status")
          return {
            status: 200,
            body: { ...connected("ATEM from the request"), updatedAt: at },
            delayMs: statusDelayMs,
          };
        if (request.path === "/api/v1/events")
          return {
            status: 200,
            stream: true,
            body: sse("status", connected("ATEM from the stream")) + sse("companion", companion("a")),
            delayMs: streamDelayMs,
          };
        if (request.path === "/api/v1/companion/status") return { status: 200, body: companion("polled") };
        return { status: 404 };
      };
      configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
      forgetStatus();
      daemon.requests.length = 0;
      const loading = loadStatus();
      await vi.waitFor(() => expect(heldStatus.value).toBeDefined());
      expect(heldStatus.value?.productIdentifier).toBe(shown);
      expect(await loading).toBe(true);
      await vi.waitFor(() => expect(streamOpen.value).toBe(true));
      // The stream tells the status from then on; a request answered after it is not shown over it.
      await new Promise((resolve) => setTimeout(resolve, 500));
      expect(heldStatus.value?.productIdentifier).toBe("ATEM from the stream");
      // The stream told the Companion status, so the start-up does not ask for it, and a first status
      // from the stream is no switcher found again: the start-up reads the inputs itself.
      await loadCompanionStatus();
      expect(livePresetIds.value).toEqual(["a"]);
      expect([requestsOf("/api/v1/companion/status"), requestsOf("/api/v1/state")]).toEqual([0, 0]);
    },
  );

  it("reads the inputs and SuperSources afresh once when it tells a switcher found again", async () => {
    eventsAnswer = {
      status: 200,
      stream: true,
      body: sse("status", { mode: "atem", connection: "connecting", host: "10.0.0.5", lastError: "lost" }),
    };
    daemon.handler = (request) => {
      if (request.path === "/api/v1/status")
        return {
          status: 200,
          body: {
            mode: "atem",
            connection: "connecting",
            host: "10.0.0.5",
            lastError: "lost",
            updatedAt: at,
          },
        };
      if (request.path === "/api/v1/events") return eventsAnswer;
      if (request.path === "/api/v1/state")
        return {
          status: 200,
          body: { inputs: [{ id: 9, shortName: "CAM9", longName: "" }], superSources: [] },
        };
      return { status: 404 };
    };
    configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
    await loadStatus();
    await vi.waitFor(() => expect(streamOpen.value).toBe(true));
    daemon.send(sse("status", connected("ATEM 2 M/E")));
    await vi.waitFor(() => expect(sourceOptions.value).toContainEqual({ id: 9, name: "CAM9" }));
    daemon.send(sse("status", connected("ATEM 2 M/E 4K")));
    await vi.waitFor(() => expect(heldStatus.value?.productIdentifier).toBe("ATEM 2 M/E 4K"));
    expect(requestsOf("/api/v1/state")).toBe(1);
  });
});

describe("the first status", () => {
  let daemon: StubDaemon;
  beforeAll(async () => {
    daemon = await StubDaemon.start();
  });
  afterAll(() => daemon.close());
  const reset = () => {
    stopFollowingDaemon();
    connectionError.value = "";
    heldStatus.value = undefined;
  };
  beforeEach(reset);
  afterEach(reset);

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
    expect(heldStatus.value).toBeUndefined();
  });

  it("takes the daemon's own status without a word, and without a daemon the offline status", async () => {
    daemon.handler = (request) =>
      request.path === "/api/v1/status"
        ? { status: 200, body: { mode: "mock", version: "1.0.5", connection: "connected", updatedAt: at } }
        : { status: 200, body: { verifiedPresetIds: [] } };
    configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
    await loadStatus();
    expect([connectionError.value, heldStatus.value?.connection]).toEqual(["", "connected"]);
    stopFollowingDaemon();

    configureDaemonClient({ baseUrl: await closedPortBaseUrl(), storage: new MemoryStorage() });
    await loadStatus();
    expect([connectionError.value, heldStatus.value?.connection]).toEqual(["", "disconnected"]);
  });
});
