// The programs and clients the live benchmark runs against: the daemon and the switcher simulator as
// processes of their own, and clients of the daemon's event stream, from one that reads every event
// to one that never reads a byte.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { connect, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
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

/** Resolves with the first match of `pattern` in what the child writes to standard output. */
function firstLine(child: ChildProcess, pattern: RegExp, what: string): Promise<RegExpExecArray> {
  return new Promise((resolve, reject) => {
    let output = "";
    child.stdout!.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      const match = pattern.exec(output);
      if (match) resolve(match);
    });
    child.once("exit", (code, signal) => reject(new Error(`${what} ended (${code ?? signal}): ${output}`)));
  });
}

async function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  child.kill("SIGTERM");
  const kill = setTimeout(() => child.kill("SIGKILL"), 5000);
  await exited;
  clearTimeout(kill);
}

export interface Daemon {
  pid: number;
  baseUrl: string;
  /** The daemon's frame log: every frame of every live recall, written when the recall ends. */
  frameLog: string;
  stop: () => Promise<void>;
}

/** isoquad-daemon on `port` (0 for a free one) with a folder of its own; `--dev-origins` admits the benchmark's page. */
export async function startDaemon(binary: string, port: number): Promise<Daemon> {
  const folder = mkdtempSync(join(tmpdir(), "isoquad-bench-live-"));
  const frameLog = join(folder, "frames.log");
  const child = spawn(binary, ["--port", String(port), "--dev-origins"], {
    env: {
      ...process.env,
      ISOQUAD_DATA_DIR: join(folder, "presets"),
      ISOQUAD_SETTINGS_PATH: join(folder, "settings.json"),
      ISOQUAD_DAEMON_FRAME_LOG: frameLog,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const match = await firstLine(child, /listening on http:\/\/127\.0\.0\.1:(\d+)/, "isoquad-daemon");
  return {
    pid: child.pid!,
    baseUrl: `http://127.0.0.1:${match[1]}`,
    frameLog,
    stop: async () => {
      await stopChild(child);
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/** isoquad-atem-sim on a free UDP port, replaying its default switcher (one SuperSource). */
export async function startSimulator(binary: string): Promise<{ port: number; stop: () => Promise<void> }> {
  const child = spawn(binary, ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const match = await firstLine(child, /listening on [\d.]+:(\d+)/, "isoquad-atem-sim");
  return { port: Number(match[1]), stop: () => stopChild(child) };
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
