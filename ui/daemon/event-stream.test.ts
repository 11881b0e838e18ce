import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { EventStreamFollower, reopenDelay, StreamDown } from "./event-stream";
import type { StreamEvent } from "./sse";
import { closedPortBaseUrl, StubDaemon } from "./stub-daemon";

describe("reopenDelay", () => {
  it.each([
    [1, StreamDown.Unreachable, 500],
    [2, StreamDown.Unreachable, 1000],
    [3, StreamDown.Refused, 2000],
    [5, StreamDown.Ended, 8000],
    // capped
    [6, StreamDown.Unreachable, 10_000],
    [40, StreamDown.Refused, 10_000],
    // a daemon without the stream is asked again only at the cap
    [1, StreamDown.Absent, 10_000],
  ])("after %i failure(s), %s: %i ms", (failures, down, delay) => {
    expect(reopenDelay(failures, down)).toBe(delay);
  });
});

/** A follower whose waits are kept for the test to end by hand, and what it reported. */
function follow(baseUrl: string, now: () => number = () => 0) {
  const seen: string[] = [];
  const events: StreamEvent[] = [];
  const waits: { ms: number; run: () => void }[] = [];
  const follower = new EventStreamFollower({
    baseUrl,
    onOpen: () => seen.push("open"),
    onEvent: (event) => events.push(event),
    onDown: (down, ms) => seen.push(`down ${StreamDown[down]} ${ms}`),
    setTimer: (run, ms) => waits.push({ ms, run }),
    clearTimer: () => undefined,
    now,
  });
  /** Ends the wait the follower armed last, which opens the stream again. */
  const waitOver = () => waits.at(-1)?.run();
  return { follower, seen, events, waits, waitOver };
}

let daemon: StubDaemon;
let answers: ({ status: number; stream?: boolean; body?: unknown } | undefined)[];
beforeAll(async () => {
  daemon = await StubDaemon.start();
});
afterAll(() => daemon.close());
beforeEach(() => {
  daemon.requests.length = 0;
  answers = [];
  // Each request takes the next answer given; the last one stands after that.
  daemon.handler = () => (answers.length > 1 ? answers.shift() : answers[0]) ?? { status: 404 };
});
afterEach(() => daemon.endStreams());

describe("EventStreamFollower", () => {
  it("reads the events of an open stream, and opens it again when it ends", async () => {
    answers = [{ status: 200, stream: true, body: 'event: status\ndata: {"a":1}\n\n' }];
    let clock = 0;
    const { follower, seen, events, waits, waitOver } = follow(daemon.baseUrl, () => clock);
    follower.start();
    await vi.waitFor(() => expect(events).toHaveLength(1));
    expect(seen).toEqual(["open"]);
    expect(follower.open).toBe(true);
    daemon.send('event: presets\ndata: {"rev');
    daemon.send('ision":2}\n\n');
    await vi.waitFor(() => expect(events).toHaveLength(2));
    expect(events[1]).toEqual({ name: "presets", data: '{"revision":2}' });

    // The daemon stops after a long while: the first short wait, then a new stream with the whole state.
    clock = 60_000;
    daemon.endStreams();
    await vi.waitFor(() => expect(seen).toEqual(["open", "down Ended 500"]));
    expect(follower.open).toBe(false);
    waitOver();
    await vi.waitFor(() => expect(events).toHaveLength(3));
    expect(seen).toEqual(["open", "down Ended 500", "open"]);
    expect(daemon.requests.map((request) => `${request.method} ${request.path}`)).toEqual([
      "GET /api/v1/events",
      "GET /api/v1/events",
    ]);
    follower.stop();
    expect(waits).toHaveLength(1);
  });

  it("waits longer after each failed attempt, up to the cap, and starts afresh once a stream lasted", async () => {
    // Refused twice, then a stream that ends at once (a failure too), then one that lasts.
    answers = [
      { status: 503, body: { error: "too many streams" } },
      { status: 503 },
      { status: 200, stream: true },
    ];
    let clock = 0;
    const { follower, seen, waitOver } = follow(daemon.baseUrl, () => clock);
    follower.start();
    await vi.waitFor(() => expect(seen).toEqual(["down Refused 500"]));
    waitOver();
    await vi.waitFor(() => expect(seen).toHaveLength(2));
    waitOver();
    await vi.waitFor(() => expect(seen).toHaveLength(3));
    daemon.endStreams();
    await vi.waitFor(() => expect(seen).toHaveLength(4));
    waitOver();
    await vi.waitFor(() => expect(seen).toHaveLength(5));
    clock = 20_000;
    daemon.endStreams();
    await vi.waitFor(() => expect(seen).toHaveLength(6));
    expect(seen).toEqual([
      "down Refused 500",
      "down Refused 1000",
      "open",
      "down Ended 2000",
      "open",
      "down Ended 500",
    ]);
    follower.stop();
  });

  it.each([
    // an older daemon without the stream: asked again only at the cap
    ["404", { status: 404, body: { error: "no route" } }, "down Absent 10000"],
    // something on the daemon's port that is not the stream
    ["a JSON answer", { status: 200, body: { mode: "mock" } }, "down Refused 500"],
  ])("falls back on %s", async (_, answer, down) => {
    answers = [answer];
    const { follower, seen, waitOver } = follow(daemon.baseUrl);
    follower.start();
    await vi.waitFor(() => expect(seen).toEqual([down]));
    waitOver();
    await vi.waitFor(() => expect(seen).toEqual([down, down.replace("500", "1000")]));
    follower.stop();
  });

  it("reports a daemon that is not running, and a stop leaves no stream and no further attempt", async () => {
    const { follower, seen } = follow(await closedPortBaseUrl());
    follower.start();
    await vi.waitFor(() => expect(seen).toEqual(["down Unreachable 500"]));
    follower.stop();

    answers = [{ status: 200, stream: true }];
    const open = follow(daemon.baseUrl);
    open.follower.start();
    await vi.waitFor(() => expect(daemon.streams).toHaveLength(1));
    open.follower.stop();
    await vi.waitFor(() => expect(daemon.streams).toHaveLength(0));
    expect(open.seen).toEqual(["open"]);
    expect(open.waits).toEqual([]);
  });
});
