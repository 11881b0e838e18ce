// The programs and clients the live benchmark runs against: the daemon and the switcher simulator as
// the browser suite starts them, and clients of the daemon's event stream, from one that reads every event
// to one that never reads a byte.
import { mkdtempSync } from "node:fs";
import { connect, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { DAEMON_PORT, startDaemon, startSimulator } from "../../e2e/browser/daemon";
import { EventStreamParser, type StreamEvent } from "../../ui/daemon/sse";

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Milliseconds on a clock that Chromium's pages share: the epoch, to the microsecond. */
export const clock = (): number => performance.timeOrigin + performance.now();

export function quantile(values: readonly number[], q: number): number {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.round(q * (sorted.length - 1)))]!;
}

export const median = (values: readonly number[]): number => quantile(values, 0.5);

export interface Daemon {
  pid: number;
  baseUrl: string;
  /** The daemon's frame log: every frame of every live recall, written when the recall ends. */
  frameLog: string;
  stop: () => Promise<void>;
}

/** isoquad-daemon on the page's port (as the browser suite starts it) with a frame log in its folder. */
export async function startLoggingDaemon(): Promise<Daemon> {
  const folder = mkdtempSync(join(tmpdir(), "isoquad-bench-live-"));
  const frameLog = join(folder, "frames.log");
  const daemon = await startDaemon(folder, [], { ISOQUAD_DAEMON_FRAME_LOG: frameLog });
  return {
    pid: daemon.pid,
    baseUrl: `http://127.0.0.1:${DAEMON_PORT}`,
    frameLog,
    stop: async () => {
      await daemon.stop();
      daemon.remove();
    },
  };
}

/** isoquad-atem-sim on a free UDP port, replaying the switcher it replays by default (one SuperSource). */
export async function startSwitcher(): Promise<{ port: number; stop: () => Promise<void> }> {
  const simulator = await startSimulator(undefined);
  return { port: Number(simulator.host.split(":")[1]), stop: simulator.stop };
}

export async function request(
  baseUrl: string,
  method: string,
  path: string,
  body?: unknown,
): Promise<unknown> {
  const response = await fetch(baseUrl + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text === "" ? null : (JSON.parse(text) as unknown);
}

/**
 * A client of the event stream that reads every event as it comes and hands it over with the moment
 * it was read.
 */
export async function followEvents(
  baseUrl: string,
  onEvent: (event: StreamEvent, at: number) => void,
): Promise<() => void> {
  const abort = new AbortController();
  const response = await fetch(`${baseUrl}/api/v1/events`, { signal: abort.signal });
  if (response.status !== 200 || !response.body)
    throw new Error(`the event stream answered ${response.status}`);
  const reader = response.body.getReader();
  const parser = new EventStreamParser();
  const decoder = new TextDecoder();
  void (async () => {
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        const at = clock();
        for (const event of parser.push(decoder.decode(value, { stream: true }))) onEvent(event, at);
      }
    } catch {
      // Closed by the benchmark.
    }
  })();
  return () => abort.abort();
}

/**
 * The daemon serves at most 32 connections from one address: the held streams come from addresses of
 * the loopback network other than 127.0.0.1 (which the page and the benchmark's requests use), 16 from each.
 */
const sourceAddress = (index: number) => `127.0.0.${2 + Math.floor(index / 16)}`;
let held = 0;

/**
 * `count` streams on raw connections, each answered 200: ones that read (and drop) everything, or
 * ones that take the answer's first bytes and then never read again, as a client that hangs does.
 */
export async function holdStreams(port: number, count: number, reading: boolean): Promise<() => void> {
  const sockets: Socket[] = [];
  const close = () => {
    for (const socket of sockets) socket.destroy();
  };
  try {
    for (let i = 0; i < count; i++) {
      const socket = connect({ port, host: "127.0.0.1", localAddress: sourceAddress(held++ % 64) });
      sockets.push(socket);
      socket.on("error", () => undefined);
      const head = await new Promise<string>((resolve, reject) => {
        socket.once("data", (chunk: Buffer) => resolve(chunk.toString("latin1")));
        socket.once("close", () => reject(new Error("the daemon closed a stream before answering")));
        socket.write(`GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
      });
      if (!head.startsWith("HTTP/1.1 200"))
        throw new Error(`stream ${i + 1} answered ${head.split("\r\n")[0]}`);
      if (reading) socket.on("data", () => undefined);
      else socket.pause();
    }
  } catch (error) {
    close();
    throw error;
  }
  return close;
}
