// The real isoquad-daemon for the module's tests: started on a free loopback port with its own
// presets folder and settings file (ISOQUAD_DAEMON_BIN names the binary), optionally with its
// network listener on another loopback port, stopped and started again on the same ports, and
// driven over HTTP as another client would (the window, a second control surface).

import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import type { BoxRecord } from "../src/records.js";
import { EventStreamParser } from "../src/sse.js";

const START_TIMEOUT_MS = 15_000;

export interface DaemonOptions {
  /** Also listen for control surfaces on the network, on a free port of this loopback address. */
  network?: "127.0.0.1" | "::1";
}

function daemonBinary(): string {
  const binary = process.env.ISOQUAD_DAEMON_BIN;
  if (binary === undefined || binary === "") {
    throw new Error("ISOQUAD_DAEMON_BIN is not set: point it at the built isoquad-daemon");
  }
  if (!existsSync(binary)) throw new Error(`ISOQUAD_DAEMON_BIN names ${binary}, which does not exist`);
  return binary;
}

export function layout(boxes: Partial<BoxRecord>[]): { id: number; boxes: BoxRecord[] } {
  return {
    id: 0,
    boxes: [0, 1, 2, 3].map((id) => ({
      id,
      enabled: boxes[id] !== undefined,
      source: id + 1,
      x: 0,
      y: 0,
      size: 500,
      cropTop: 0,
      cropRight: 0,
      cropBottom: 0,
      cropLeft: 0,
      ...boxes[id],
    })),
  };
}

/** The daemon's event stream as another client reads it, to see what the module's requests did. */
export class EventLog {
  readonly events: { name: string; data: unknown }[] = [];
  private readonly abort = new AbortController();
  private readonly waiters = new Set<() => void>();

  private constructor() {}

  static async open(baseUrl: string): Promise<EventLog> {
    const log = new EventLog();
    const response = await fetch(`${baseUrl}/api/v1/events`, { signal: log.abort.signal });
    if (!response.ok || response.body === null)
      throw new Error(`the event stream answered ${response.status}`);
    void log.read(response.body);
    return log;
  }

  private async read(body: ReadableStream<Uint8Array>): Promise<void> {
    const parser = new EventStreamParser();
    const decoder = new TextDecoder();
    try {
      for await (const chunk of body) {
        for (const event of parser.feed(decoder.decode(chunk, { stream: true }))) {
          this.events.push({ name: event.name, data: JSON.parse(event.data) });
        }
        for (const waiter of [...this.waiters]) waiter();
      }
    } catch {
      // Closed by the test.
    }
  }

  /** The `recall` events of one state, in order. */
  recalls(state: string): Record<string, unknown>[] {
    return this.events
      .filter((event) => event.name === "recall" && (event.data as { state?: string }).state === state)
      .map((event) => event.data as Record<string, unknown>);
  }

  /** Resolves once `check` holds, looking again as events arrive. */
  async waitFor(what: string, check: () => boolean, timeoutMs = START_TIMEOUT_MS): Promise<void> {
    if (check()) return;
    let timer: NodeJS.Timeout | undefined;
    let waiter: () => void = () => undefined;
    try {
      await new Promise<void>((resolve, reject) => {
        timer = setTimeout(() => reject(new Error(`waited ${timeoutMs} ms for ${what}`)), timeoutMs);
        waiter = () => {
          if (check()) resolve();
        };
        this.waiters.add(waiter);
      });
    } finally {
      clearTimeout(timer);
      this.waiters.delete(waiter);
    }
  }

  close(): void {
    this.abort.abort();
  }
}

export class Daemon {
  port = 0;
  networkPort = 0;
  private child: ChildProcess | undefined;
  private output = "";

  private constructor(
    private readonly folder: string,
    private readonly options: DaemonOptions,
  ) {}

  static async start(options: DaemonOptions = {}): Promise<Daemon> {
    const folder = await mkdtemp(path.join(tmpdir(), "isoquad-companion-"));
    const daemon = new Daemon(folder, options);
    await daemon.launch();
    return daemon;
  }

  get baseUrl(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** Starts the binary: on free ports the first time, on the same ones after a stop. */
  private async launch(): Promise<void> {
    const args = ["--port", String(this.port)];
    const network = this.options.network;
    if (network !== undefined) {
      args.push("--network", `${network.includes(":") ? `[${network}]` : network}:${this.networkPort}`);
    }
    const child = spawn(daemonBinary(), args, {
      env: {
        ...process.env,
        ISOQUAD_DATA_DIR: path.join(this.folder, "presets"),
        ISOQUAD_SETTINGS_PATH: path.join(this.folder, "settings.json"),
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.child = child;
    this.output = "";
    child.stderr?.on("data", (chunk: Buffer) => (this.output += chunk.toString()));
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => {
        child.kill("SIGKILL");
        reject(
          new Error(`isoquad-daemon did not report its ports within ${START_TIMEOUT_MS} ms: ${this.output}`),
        );
      }, START_TIMEOUT_MS);
      child.stdout?.on("data", (chunk: Buffer) => {
        this.output += chunk.toString();
        const loopback = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(this.output);
        const network = /network control on http:\/\/(?:127\.0\.0\.1|\[::1\]):(\d+)/.exec(this.output);
        if (loopback !== null && (this.options.network === undefined || network !== null)) {
          clearTimeout(timer);
          this.port = Number(loopback[1]);
          if (network !== null) this.networkPort = Number(network[1]);
          resolve();
        }
      });
      child.on("exit", (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`isoquad-daemon exited (${code ?? signal}) before listening: ${this.output}`));
      });
    });
  }

  async stop(): Promise<void> {
    const child = this.child;
    if (child === undefined || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
    child.kill("SIGTERM");
    const killTimer = setTimeout(() => child.kill("SIGKILL"), 10_000);
    await exited;
    clearTimeout(killTimer);
    // A sanitizer build reports memory errors and undefined behaviour on standard error; the
    // requests of a test are what provoked them, so the test fails with the report.
    if (/AddressSanitizer|LeakSanitizer|runtime error:/.test(this.output)) {
      throw new Error(`isoquad-daemon reported a sanitizer error:\n${this.output}`);
    }
  }

  async restart(): Promise<void> {
    await this.stop();
    await this.launch();
  }

  async remove(): Promise<void> {
    await this.stop();
    await rm(this.folder, { recursive: true, force: true });
  }

  async request(
    method: string,
    route: string,
    body?: unknown,
    headers: Record<string, string> = {},
  ): Promise<unknown> {
    const response = await fetch(this.baseUrl + route, {
      method,
      headers: body === undefined ? headers : { "content-type": "application/json", ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${route} answered ${response.status}: ${text}`);
    return text === "" ? undefined : JSON.parse(text);
  }

  /** Connects the simulated switcher and waits until it is connected. */
  async connectMock(): Promise<void> {
    await this.request("POST", "/api/v1/connection", { host: "mock" });
  }

  /** Creates a preset of `superSource`, which may carry a look (its art and borders) as well. */
  async createPreset(
    name: string,
    superSource: Omit<ReturnType<typeof layout>, "boxes"> & {
      boxes: object[];
      art?: object;
      border?: object;
    },
  ): Promise<string> {
    const created = (await this.request("POST", "/api/v1/presets", { name, superSource })) as { id: string };
    return created.id;
  }

  async renamePreset(id: string, name: string): Promise<void> {
    const preset = (await this.request("GET", `/api/v1/presets/${id}`)) as Record<string, unknown>;
    await this.request("PUT", `/api/v1/presets/${id}`, { ...preset, name });
  }

  async superSource(id = 0): Promise<BoxRecord[]> {
    const state = (await this.request("GET", "/api/v1/state")) as {
      superSources: { id: number; boxes: BoxRecord[] }[];
    };
    return state.superSources.find((item) => item.id === id)?.boxes ?? [];
  }

  /** Makes a key as the window does, proving itself with the secret the daemon keeps beside its settings. */
  async createAccessKey(name: string): Promise<string> {
    const secret = (await readFile(path.join(this.folder, "window-secret"), "utf8")).trim();
    const created = (await this.request(
      "POST",
      "/api/v1/access-keys",
      { name },
      { "isoquad-window-secret": secret },
    )) as {
      key: string;
    };
    return created.key;
  }
}
