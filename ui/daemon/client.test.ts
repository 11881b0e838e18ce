// Long because it is tables: every request the client makes, and every way an answer can fail.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { DaemonClient, DaemonError, presetPath } from "./client";
import { EarlyAnswers } from "./early-answers";
import { motion, presetRecord, superSource } from "./fixtures";
import type { PresetRecord } from "./records";
import { StubDaemon, type RecordedRequest } from "./stub-daemon";

let stub: StubDaemon;
let client: DaemonClient;
let fetchInits: RequestInit[];

beforeAll(async () => {
  stub = await StubDaemon.start();
});
afterAll(async () => {
  await stub.close();
});
beforeEach(() => {
  stub.requests.length = 0;
  stub.answered.length = 0;
  stub.events.length = 0;
  fetchInits = [];
  client = new DaemonClient({
    baseUrl: stub.baseUrl,
    // Records what the client itself asks for, apart from the headers Node's fetch adds.
    fetch: (input, init) => {
      fetchInits.push(init ?? {});
      return fetch(input, init);
    },
  });
});

const record = presetRecord("3f0b6f53-2d1c-4a4e-9a49-5b8a4f1f7c10", "Two-Up", { motion, squareGrid: true });
const summary = {
  id: record.id,
  name: record.name,
  createdAt: record.createdAt,
  source: record.source,
  boxes: record.superSource.boxes,
};
const status = { mode: "mock", connection: "connected", updatedAt: "2026-03-01T10:00:00.000Z" };

interface RequestCase {
  name: string;
  call: (client: DaemonClient) => Promise<unknown>;
  method: string;
  path: string;
  /** The exact body text, which also fixes the order of its keys; absent for no body. */
  body?: object;
  answer?: unknown;
  result: unknown;
}

const requestCases: RequestCase[] = [
  // reads
  {
    name: "fetchStatus",
    call: (c) => c.fetchStatus(),
    method: "GET",
    path: "/api/v1/status",
    answer: status,
    result: status,
  },
  {
    name: "fetchCompanionStatus",
    call: (c) => c.fetchCompanionStatus(),
    method: "GET",
    path: "/api/v1/companion/status",
    answer: { verifiedPresetIds: ["a"] },
    result: { verifiedPresetIds: ["a"] },
  },
  {
    name: "fetchSettings",
    call: (c) => c.fetchSettings(),
    method: "GET",
    path: "/api/v1/settings",
    answer: { frameRateHz: 50 },
    result: { frameRateHz: 50 },
  },
  {
    name: "fetchState",
    call: (c) => c.fetchState(),
    method: "GET",
    path: "/api/v1/state",
    answer: { inputs: [], superSources: [] },
    result: { inputs: [], superSources: [] },
  },
  {
    name: "listPresets passes the daemon's summaries on as they are",
    call: (c) => c.listPresets(),
    method: "GET",
    path: "/api/v1/presets",
    answer: [{ ...summary, extra: 1 }],
    result: [{ ...summary, extra: 1 }],
  },
  {
    name: "fetchPreset",
    call: (c) => c.fetchPreset(record.id),
    method: "GET",
    path: `/api/v1/presets/${record.id}`,
    answer: record,
    result: record,
  },
  // settings and connection
  {
    name: "saveSettings sends only the fields it is given",
    call: (c) => c.saveSettings({ frameRateHz: 30 }),
    method: "PUT",
    path: "/api/v1/settings",
    body: { frameRateHz: 30 },
    answer: { frameRateHz: 30, atemHost: "10.0.0.5" },
    result: { frameRateHz: 30, atemHost: "10.0.0.5" },
  },
  {
    name: "connectSwitcher sends the host untrimmed",
    call: (c) => c.connectSwitcher(" 10.0.0.5 "),
    method: "POST",
    path: "/api/v1/connection",
    body: { host: " 10.0.0.5 " },
    answer: status,
    result: status,
  },
  // presets
  {
    name: "createPreset leaves out motion and grid values not given, and keeps the name's spaces",
    call: (c) => c.createPreset("  Wide  ", superSource()),
    method: "POST",
    path: "/api/v1/presets",
    body: { name: "  Wide  ", superSource: superSource() },
    answer: record,
    result: summary,
  },
  {
    name: "createPreset with everything, in body order",
    call: (c) =>
      c.createPreset("Wide", superSource(), motion, {
        squareGrid: false,
        squareGridSubdivisions: 4,
        widescreenGridSubdivisions: 8,
      }),
    method: "POST",
    path: "/api/v1/presets",
    body: {
      name: "Wide",
      superSource: superSource(),
      motion,
      widescreenGridSubdivisions: 8,
      squareGridSubdivisions: 4,
      squareGrid: false,
    },
    answer: record,
    result: summary,
  },
  {
    name: "updatePreset with one grid value",
    call: (c) => c.updatePreset(record.id, "Two-Up", superSource(), undefined, { squareGrid: true }),
    method: "PUT",
    path: `/api/v1/presets/${record.id}`,
    body: { name: "Two-Up", superSource: superSource(), squareGrid: true },
    answer: record,
    result: summary,
  },
  {
    name: "deletePreset",
    call: (c) => c.deletePreset(record.id),
    method: "DELETE",
    path: `/api/v1/presets/${record.id}`,
    result: undefined,
  },
  {
    name: "replacePresets sends the records as they are",
    call: (c) => c.replacePresets([record]),
    method: "PUT",
    path: "/api/v1/presets",
    body: { presets: [record] },
    answer: [record],
    result: [summary],
  },
  {
    name: "capturePreset",
    call: (c) => c.capturePreset("Captured 10:00", { widescreenGridSubdivisions: 16 }),
    method: "POST",
    path: "/api/v1/presets/capture",
    body: { name: "Captured 10:00", widescreenGridSubdivisions: 16 },
    answer: record,
    result: summary,
  },
  {
    name: "capturePreset of the second SuperSource",
    call: (c) => c.capturePreset("Captured 10:01", undefined, 1),
    method: "POST",
    path: "/api/v1/presets/capture",
    body: { name: "Captured 10:01", superSourceId: 1 },
    answer: record,
    result: summary,
  },
  // recalls
  {
    name: "recallPreset without live and motion sends live false and no motion",
    call: (c) => c.recallPreset(record.id, undefined, superSource()),
    method: "POST",
    path: "/api/v1/recalls",
    body: { presetId: record.id, live: false, superSource: superSource() },
    answer: { plan: { actions: [] } },
    result: { plan: { actions: [] } },
  },
  {
    name: "recallPreset live with motion",
    call: (c) => c.recallPreset(record.id, true, superSource(), motion),
    method: "POST",
    path: "/api/v1/recalls",
    body: { presetId: record.id, live: true, superSource: superSource(), motion },
    answer: { plan: { actions: [{ action: "move" }] } },
    result: { plan: { actions: [{ action: "move" }] } },
  },
];

describe("requests", () => {
  it.each(requestCases)("$name", async ({ call, method, path, body, answer, result }) => {
    stub.handler = () => ({ status: answer === undefined ? 204 : 200, body: answer });
    await expect(call(client)).resolves.toEqual(result);

    expect(stub.requests).toHaveLength(1);
    const request = stub.requests[0] as RecordedRequest;
    expect([request.method, request.path]).toEqual([method, path]);
    expect(request.body).toBe(body === undefined ? "" : JSON.stringify(body));
    expect(request.headers["content-type"]).toBe(body === undefined ? undefined : "application/json");
    // The client sets no header but content-type, and that one only with a body.
    const init = fetchInits[0] as RequestInit;
    expect(init.method).toBe(method);
    expect(init.headers).toEqual(body === undefined ? undefined : { "content-type": "application/json" });
  });

  it("never sends null for a value that is not given, also when it comes as null from a file", async () => {
    stub.handler = () => ({ status: 200, body: record });
    const fromFile = JSON.parse('{"motion": null, "squareGrid": null}') as {
      motion: object;
      squareGrid: boolean;
    };
    await client.createPreset("Imported", superSource(), fromFile.motion, {
      squareGrid: fromFile.squareGrid,
    });
    expect(stub.requests[0]?.body).toBe(JSON.stringify({ name: "Imported", superSource: superSource() }));
  });
});

describe("answers the entry page asked for before the page's code ran", () => {
  const early = { ...status, updatedAt: "2026-03-01T09:59:59.000Z" };
  const latest = { ...status, updatedAt: "2026-03-01T10:00:01.000Z" };
  const answer = (value: unknown, code = 200) => Promise.resolve(Response.json(value, { status: code }));
  const refused = () => {
    const failed = Promise.reject(new TypeError("fetch failed"));
    failed.catch(() => undefined);
    return failed;
  };
  /** A client of the stub holding the given answers by path, at the stub's address unless `at` says. */
  const clientWith = (answers: Record<string, Promise<Response>>, at = stub.baseUrl) =>
    new DaemonClient({
      baseUrl: stub.baseUrl,
      earlyAnswers: new EarlyAnswers(new Map(Object.entries(answers).map(([path, a]) => [at + path, a]))),
    });
  beforeEach(() => {
    stub.handler = () => ({ status: 200, body: latest });
  });

  it.each<[string, () => DaemonClient, unknown[], number]>([
    [
      "are taken once, then the daemon is asked",
      () => clientWith({ "/api/v1/status": answer(early) }),
      [early, latest],
      1,
    ],
    [
      "are asked for again when the daemon was not up yet",
      () => clientWith({ "/api/v1/status": refused() }),
      [latest],
      1,
    ],
    [
      "belong to the path they were asked at",
      () => clientWith({ "/api/v1/settings": answer(early) }),
      [latest],
      1,
    ],
    [
      "belong to the daemon they were asked of",
      () => clientWith({ "/api/v1/status": answer(early) }, "http://127.0.0.1:8090"),
      [latest],
      1,
    ],
  ])("%s", async (_, make, results, requests) => {
    const client = make();
    for (const result of results) await expect(client.fetchStatus()).resolves.toEqual(result);
    expect(stub.requests).toHaveLength(requests);
  });

  it("keep an error answer as the answer", async () => {
    const client = clientWith({ "/api/v1/settings": answer({ error: "busy" }, 503) });
    await expect(client.fetchSettings()).rejects.toThrow("Daemon returned 503");
    expect(stub.requests).toHaveLength(0);
  });

  it("never stand in for a write", async () => {
    const client = clientWith({ "/api/v1/settings": answer({ frameRateHz: 25 }) });
    stub.handler = () => ({ status: 200, body: { frameRateHz: 60 } });
    await expect(client.saveSettings({ frameRateHz: 60 })).resolves.toEqual({ frameRateHz: 60 });
    await expect(client.fetchSettings()).resolves.toEqual({ frameRateHz: 25 });
    expect(stub.requests.map((request) => request.method)).toEqual(["PUT"]);
  });
});

describe("preset ids in paths", () => {
  it.each([
    // a UUID stays as it is
    ["3f0b6f53-2d1c-4a4e-9a49-5b8a4f1f7c10", "/api/v1/presets/3f0b6f53-2d1c-4a4e-9a49-5b8a4f1f7c10"],
    // traversal and URL syntax stay inside one segment
    ["../settings", "/api/v1/presets/..%2Fsettings"],
    ["../../status", "/api/v1/presets/..%2F..%2Fstatus"],
    ["a?b#c", "/api/v1/presets/a%3Fb%23c"],
    ["100%", "/api/v1/presets/100%25"],
  ])("%j is requested as %s", async (id, path) => {
    stub.handler = () => ({ status: 200, body: record });
    await client.fetchPreset(id);
    await client.updatePreset(id, "x", superSource());
    stub.handler = () => ({ status: 204 });
    await client.deletePreset(id);
    expect(stub.requests.map((request) => request.path)).toEqual([path, path, path]);
  });

  it.each(["", ".", ".."])(
    "%j is refused without a request, since no escaping keeps it in place",
    async (id) => {
      await expect(client.fetchPreset(id)).rejects.toThrow(`Invalid preset id "${id}"`);
      await expect(client.deletePreset(id)).rejects.toThrow(`Invalid preset id "${id}"`);
      expect(stub.requests).toEqual([]);
      expect(() => presetPath(id)).toThrow();
    },
  );
});

describe("failed answers", () => {
  const plainOperations: [string, (c: DaemonClient) => Promise<unknown>][] = [
    ["fetchStatus", (c) => c.fetchStatus()],
    ["fetchCompanionStatus", (c) => c.fetchCompanionStatus()],
    ["fetchSettings", (c) => c.fetchSettings()],
    ["saveSettings", (c) => c.saveSettings({ frameRateHz: 30 })],
    ["fetchState", (c) => c.fetchState()],
    ["listPresets", (c) => c.listPresets()],
    ["fetchPreset", (c) => c.fetchPreset("a")],
    ["createPreset", (c) => c.createPreset("a", superSource())],
    ["deletePreset", (c) => c.deletePreset("a")],
  ];
  // A recall, a capture or an update the daemon refuses tells the user why (a switcher that is not
  // connected, a preset that is gone), after the status that the other operations report alone.
  const explainedOperations: [string, (c: DaemonClient) => Promise<unknown>][] = [
    ["updatePreset", (c) => c.updatePreset("a", "a", superSource())],
    ["recallPreset", (c) => c.recallPreset("a", true, superSource())],
    ["capturePreset", (c) => c.capturePreset("a")],
  ];

  it.each(plainOperations)(
    "%s reports the status number and ignores the body's error text, never falling back offline",
    async (_name, call) => {
      stub.handler = () => ({ status: 503, body: { error: "Switcher is not connected" } });
      const failure = call(client);
      await expect(failure).rejects.toHaveProperty("message", "Daemon returned 503");
      await expect(failure).rejects.toBeInstanceOf(DaemonError);
    },
  );

  it.each<[string, unknown, string]>([
    ["a string error", { error: "Cannot connect to 10.0.0.5" }, "Cannot connect to 10.0.0.5"],
    ["a number error", { error: 42 }, "Daemon returned 409"],
    ["no error field", { message: "busy" }, "Daemon returned 409"],
    ["an array", ["Cannot connect"], "Daemon returned 409"],
    ["text that is not JSON", "<html>busy</html>", "Daemon returned 409"],
    ["no body", undefined, "Daemon returned 409"],
  ])("connectSwitcher and replacePresets with %s in the body", async (_name, body, message) => {
    stub.handler = () => ({ status: 409, body });
    await expect(client.connectSwitcher("10.0.0.5")).rejects.toHaveProperty("message", message);
    await expect(client.replacePresets([record])).rejects.toHaveProperty("message", message);
  });

  it.each<[string, number, unknown, string]>([
    [
      "a string error",
      409,
      { error: "cannot recall: the switcher is not connected" },
      "Daemon returned 409: cannot recall: the switcher is not connected",
    ],
    [
      "a string error on a 404",
      404,
      { error: "preset a not found" },
      "Daemon returned 404: preset a not found",
    ],
    ["an empty string error", 409, { error: " " }, "Daemon returned 409"],
    ["a number error", 409, { error: 42 }, "Daemon returned 409"],
    ["no error field", 409, { message: "busy" }, "Daemon returned 409"],
    ["an array", 409, ["cannot recall"], "Daemon returned 409"],
    ["text that is not JSON", 503, "<html>busy</html>", "Daemon returned 503"],
    ["no body", 409, undefined, "Daemon returned 409"],
  ])("recall, capture and update with %s in the body", async (_name, status, body, message) => {
    stub.handler = () => ({ status, body });
    for (const [name, call] of explainedOperations) {
      const failure = call(client);
      await expect(failure, name).rejects.toHaveProperty("message", message);
      await expect(failure, name).rejects.toHaveProperty("status", status);
    }
  });

  it.each<[string, (c: DaemonClient) => Promise<unknown>]>([
    ["fetchStatus", (c) => c.fetchStatus()],
    ["listPresets", (c) => c.listPresets()],
    ["createPreset", (c) => c.createPreset("a", superSource())],
    ["recallPreset", (c) => c.recallPreset("a", false, superSource())],
  ])("%s fails with the JSON reader's message on a malformed success", async (_name, call) => {
    stub.handler = () => ({ status: 200, body: '{"mode": "mock",' });
    let readerMessage = "";
    try {
      JSON.parse('{"mode": "mock",');
    } catch (error) {
      readerMessage = (error as Error).message;
    }
    await expect(call(client)).rejects.toThrow(new SyntaxError(readerMessage));
  });
});

/**
 * A daemon without bulk replace: its presets live in a map, created ones get ids p1, p2, ...
 * `answerDelay` and `failWhen` shape the answers of the single requests.
 */
function daemonWithoutBulkReplace(
  library: PresetRecord[],
  options: {
    answerDelay?: (request: RecordedRequest) => number;
    /** The error status to answer a request with, or undefined to serve it. */
    failWith?: (request: RecordedRequest) => number | undefined;
  } = {},
): void {
  const stored = new Map(library.map((preset) => [preset.id, preset]));
  let created = 0;
  stub.handler = (request) => {
    const delayMs = options.answerDelay?.(request) ?? 0;
    const failure = options.failWith?.(request);
    if (failure !== undefined) return { status: failure, body: { error: "disk full" }, delayMs };
    if (request.method === "PUT" && request.path === "/api/v1/presets") return { status: 404, delayMs };
    if (request.method === "GET" && request.path === "/api/v1/presets") {
      return { status: 200, body: [...stored.values()].map(({ id, name }) => ({ id, name })), delayMs };
    }
    if (request.method === "DELETE") {
      stored.delete(decodeURIComponent(request.path.slice("/api/v1/presets/".length)));
      return { status: 204, delayMs };
    }
    if (request.method === "POST" && request.path === "/api/v1/presets") {
      const body = JSON.parse(request.body) as PresetRecord;
      created += 1;
      const preset = { ...presetRecord(`p${created}`, body.name), superSource: body.superSource };
      stored.set(preset.id, preset);
      return { status: 201, body: preset, delayMs };
    }
    return { status: 400, body: { error: "unexpected request" } };
  };
}

describe("replacePresets against a daemon without bulk replace", () => {
  const given = [
    presetRecord("old-1", "First", {
      motion,
      widescreenGridSubdivisions: 8,
      squareGridSubdivisions: 4,
      squareGrid: true,
      gridSubdivisions: 12,
    }),
    presetRecord("old-2", "Second", { superSource: superSource(300) }),
    presetRecord("old-3", "Third"),
  ];

  it("deletes every listed preset before creating any, and returns the summaries in the given order", async () => {
    // Deletes answer late, and the creates answer in the reverse order of their requests.
    const createDelays: Record<string, number> = { First: 60, Second: 30, Third: 0 };
    daemonWithoutBulkReplace([presetRecord("d1", "A"), presetRecord("d2", "B")], {
      answerDelay: (request) =>
        request.method === "DELETE"
          ? 40
          : request.method === "POST"
            ? (createDelays[(JSON.parse(request.body) as PresetRecord).name] ?? 0)
            : 0,
    });
    const summaries = await client.replacePresets(given);

    expect(stub.requests.map((r) => `${r.method} ${r.path}`)).toEqual([
      "PUT /api/v1/presets",
      "GET /api/v1/presets",
      "DELETE /api/v1/presets/d1",
      "DELETE /api/v1/presets/d2",
      "POST /api/v1/presets",
      "POST /api/v1/presets",
      "POST /api/v1/presets",
    ]);
    const lastDeleteAnswered = stub.events.map((event) => event.startsWith("< DELETE")).lastIndexOf(true);
    const firstCreateArrived = stub.events.findIndex((event) => event.startsWith("> POST"));
    expect(firstCreateArrived).toBeGreaterThan(lastDeleteAnswered);
    expect(stub.answered.filter((r) => r.method === "POST").map((r) => r.body.includes('"Third"'))[0]).toBe(
      true,
    );
    expect(summaries.map((s) => s.name)).toEqual(["First", "Second", "Third"]);
    expect(summaries[1]?.boxes).toEqual(superSource(300).boxes);

    // Only the six fields travel: the daemon gives the recreated presets their own ids.
    const firstBody = stub.requests.find((r) => r.method === "POST" && r.body.includes('"First"'))?.body;
    expect(firstBody).toBe(
      JSON.stringify({
        name: "First",
        superSource: superSource(),
        motion,
        widescreenGridSubdivisions: 8,
        squareGridSubdivisions: 4,
        squareGrid: true,
      }),
    );
  });

  it("with an empty list deletes every preset and creates none", async () => {
    daemonWithoutBulkReplace([presetRecord("d1", "A"), presetRecord("d2", "B")]);
    await expect(client.replacePresets([])).resolves.toEqual([]);
    expect(stub.requests.map((r) => r.method)).toEqual(["PUT", "GET", "DELETE", "DELETE"]);
  });

  it("reports a failed delete only after every delete finished, and creates nothing", async () => {
    daemonWithoutBulkReplace([presetRecord("d1", "A"), presetRecord("d2", "B"), presetRecord("d3", "C")], {
      failWith: (request) => (request.method === "DELETE" && request.path.endsWith("/d1") ? 500 : undefined),
      answerDelay: (request) => (request.path.endsWith("/d3") ? 80 : 0),
    });
    await expect(client.replacePresets(given)).rejects.toHaveProperty("message", "Daemon returned 500");
    expect(stub.answered.filter((r) => r.method === "DELETE")).toHaveLength(3);
    expect(stub.requests.some((r) => r.method === "POST")).toBe(false);
  });

  it("reports the first failed create in the given order after every create finished", async () => {
    daemonWithoutBulkReplace([], {
      failWith: (request) =>
        request.method !== "POST"
          ? undefined
          : request.body.includes('"Second"')
            ? 502
            : request.body.includes('"Third"')
              ? 500
              : undefined,
      // The third create fails first, the second fails later, and the first succeeds last.
      answerDelay: (request) =>
        request.body.includes('"Second"') ? 60 : request.body.includes('"First"') ? 100 : 0,
    });
    await expect(client.replacePresets(given)).rejects.toHaveProperty("message", "Daemon returned 502");
    expect(stub.answered.filter((r) => r.method === "POST")).toHaveLength(3);
  });
});
