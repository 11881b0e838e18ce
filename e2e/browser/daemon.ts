// The page talks to the daemon at its fixed address, 127.0.0.1:8090, and the daemon admits
// only the page's known origins; so these tests run the real isoquad-daemon on that port with
// folders of their own, and serve the page set from the development origin 127.0.0.1:5173,
// which the daemon serves only when started for development (--dev-origins).
// Only one test file may use the two ports at a time (the suite runs its files one by one).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { PAGE_SET } from "./harness";

const ROOT_DIR = join(dirname(PAGE_SET), "..");

export const DAEMON_PORT = 8090;
export const PAGE_PORT = 5173;
export const PAGE_URL = `http://127.0.0.1:${PAGE_PORT}`;
const START_TIMEOUT_MS = 15_000;
// How long after the listening line a daemon that prints no development page is waited for.
const NO_PAGE_WAIT_MS = 1_000;
// Tries to take a port every 500 ms for 90 s, longer than a TIME_WAIT period.
const PORT_ATTEMPTS = 180;

/** The daemon binary: ISOQUAD_DAEMON_BIN, else the one in the e2e build that test.sh made. */
export function daemonBinary(): string {
  const build = process.env.ISOQUAD_E2E_BUILD;
  const binary =
    process.env.ISOQUAD_DAEMON_BIN || (build ? join(build, "daemon", "isoquad-daemon") : undefined);
  if (!binary) throw new Error("set ISOQUAD_E2E_BUILD or ISOQUAD_DAEMON_BIN to find isoquad-daemon");
  if (!existsSync(binary)) throw new Error(`isoquad-daemon not found at ${binary}`);
  return binary;
}

export interface RunningDaemon {
  pid: number;
  /** The port it listens on. */
  port: number;
  folder: string;
  dataDir: string;
  settingsPath: string;
  /**
   * The address the daemon prints for the development server's page, which hands that page the
   * window's secret (in the fragment) as a developer's browser gets it.
   */
  developmentPage: string;
  /** The window's secret, as that address carries it. */
  windowSecret: string;
  /** Stops the daemon; the folder stays for a restart until `remove`. */
  stop: () => Promise<void>;
  remove: () => void;
}

/** Which daemon to start, and where it listens. */
export interface DaemonPlace {
  /** Another build's daemon (a benchmark compares two); the one daemonBinary() finds by default. */
  binary?: string;
  /** 8090 by default; 0 picks a free port. */
  port?: number;
}

/**
 * Starts the daemon on 8090 with the presets and settings in `folder` (a new one when absent), any
 * further options of its command line and any further variables of its environment.
 */
export async function startDaemon(
  folder = mkdtempSync(join(tmpdir(), "isoquad-page-")),
  options: string[] = [],
  env: NodeJS.ProcessEnv = {},
  place: DaemonPlace = {},
): Promise<RunningDaemon> {
  // The previous file's daemon or stand-in leaves connections in TIME_WAIT on the port, which
  // blocks a new listener for up to a minute (the kernel's TIME_WAIT period); wait rather than fail.
  for (let attempt = 1; ; attempt++) {
    try {
      return await startDaemonOnce(folder, options, env, place);
    } catch (error) {
      if (!/Address already in use/.test(String(error)) || attempt >= PORT_ATTEMPTS) throw error;
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  }
}

async function startDaemonOnce(
  folder: string,
  options: string[],
  env: NodeJS.ProcessEnv,
  place: DaemonPlace,
): Promise<RunningDaemon> {
  const dataDir = join(folder, "presets");
  const settingsPath = join(folder, "settings.json");
  const port = place.port ?? DAEMON_PORT;
  const child = spawn(place.binary ?? daemonBinary(), ["--port", String(port), "--dev-origins", ...options], {
    env: { ...process.env, ...env, ISOQUAD_DATA_DIR: dataDir, ISOQUAD_SETTINGS_PATH: settingsPath },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stderr?.on("data", (chunk: Buffer) => (output += chunk.toString()));
  // The daemon prints the development page's address right after the line that says it listens;
  // a build from before the window's secret (a benchmark's baseline) prints no such line, so a
  // short wait after the listening line stands for it.
  const { bound, developmentPage } = await new Promise<{ bound: number; developmentPage: string }>(
    (resolve, reject) => {
      let listening: number | undefined;
      let noPageTimer: NodeJS.Timeout | undefined;
      const timer = setTimeout(() => {
        child.kill("SIGKILL");
        reject(new Error(`isoquad-daemon did not start within ${START_TIMEOUT_MS} ms: ${output}`));
      }, START_TIMEOUT_MS);
      const settle = (page: string) => {
        clearTimeout(timer);
        clearTimeout(noPageTimer);
        resolve({ bound: listening!, developmentPage: page });
      };
      child.stdout?.on("data", (chunk: Buffer) => {
        output += chunk.toString();
        const announced = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output);
        if (announced && listening === undefined) {
          listening = Number(announced[1]);
          noPageTimer = setTimeout(() => settle(PAGE_URL), NO_PAGE_WAIT_MS);
        }
        const printed = /development page: (http:\S+)/.exec(output);
        if (listening !== undefined && printed) settle(printed[1]!);
      });
      child.once("exit", (code, signal) => {
        clearTimeout(timer);
        clearTimeout(noPageTimer);
        reject(new Error(`isoquad-daemon exited (${code ?? signal}) before listening: ${output}`));
      });
    },
  );
  return {
    pid: child.pid!,
    port: bound,
    folder,
    dataDir,
    settingsPath,
    developmentPage,
    windowSecret: new URL(developmentPage).hash.replace("#window-secret=", ""),
    stop: () => stopProcess(child),
    remove: () => rmSync(folder, { recursive: true, force: true }),
  };
}

async function stopProcess(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  child.kill("SIGTERM");
  const killTimer = setTimeout(() => child.kill("SIGKILL"), 5_000);
  await exited;
  clearTimeout(killTimer);
}

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

export interface Listening {
  close: () => Promise<void>;
}

async function listen(
  port: number,
  handler: (request: IncomingMessage, response: ServerResponse) => void,
): Promise<Listening> {
  const server: Server = createServer(handler);
  // A daemon stopped by the previous test leaves connections in TIME_WAIT on the port, which
  // blocks the listener for up to a minute.
  for (let attempt = 1; ; attempt++) {
    try {
      await new Promise<void>((resolve, reject) => {
        server.once("error", reject);
        server.listen(port, "127.0.0.1", () => {
          server.off("error", reject);
          resolve();
        });
      });
      break;
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== "EADDRINUSE" || attempt >= PORT_ATTEMPTS) throw error;
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  }
  return {
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** A built page set (the page's own by default) on the development origin, which the daemon started here admits. */
export function servePageOnDevOrigin(folder = PAGE_SET): Promise<Listening> {
  if (!existsSync(join(folder, "index.html"))) {
    throw new Error(`no built page set in ${folder}: run "npx vite build" in ui/ first`);
  }
  return listen(PAGE_PORT, (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", PAGE_URL).pathname);
    let file = normalize(join(folder, path));
    if (!file.startsWith(folder) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(folder, "index.html");
    }
    response.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
}

export interface StubAnswer {
  status: number;
  body?: unknown;
}

/**
 * A stand-in on the daemon's port for what the real daemon never answers (an error status on
 * the status request). It admits the page's origin as the daemon does, preflights included.
 */
export function stubDaemon(answer: (method: string, path: string) => StubAnswer): Promise<Listening> {
  return listen(DAEMON_PORT, (request, response) => {
    const headers: Record<string, string> = {
      "access-control-allow-origin": PAGE_URL,
      "access-control-allow-methods": "GET, POST, PUT, DELETE, OPTIONS",
      "access-control-allow-headers": "content-type",
      "access-control-allow-private-network": "true",
    };
    if (request.method === "OPTIONS") {
      response.writeHead(204, headers).end();
      return;
    }
    const path = new URL(request.url ?? "/", PAGE_URL).pathname;
    const reply = answer(request.method ?? "GET", path);
    request.resume();
    if (reply.body === undefined) {
      response.writeHead(reply.status, headers).end();
      return;
    }
    response
      .writeHead(reply.status, { ...headers, "content-type": "application/json" })
      .end(typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body));
  });
}

/**
 * isoquad-atem-sim replaying a recorded switcher from testdata/atem/dumps (without `dump`, the one
 * it replays by default), on a free UDP port or on `port` (a switcher started again); `stop`
 * resolves once the port is free.
 */
export async function startSimulator(
  dump: string | undefined,
  port = 0,
): Promise<{ host: string; stop: () => Promise<void> }> {
  const binary = join(dirname(daemonBinary()), "atem-sim", "isoquad-atem-sim");
  const replay = dump === undefined ? [] : ["--dump", join(ROOT_DIR, "testdata", "atem", "dumps", dump)];
  const child = spawn(binary, ["--port", String(port), ...replay], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const bound = await new Promise<string>((resolve, reject) => {
    let output = "";
    child.once("exit", (code) => reject(new Error(`isoquad-atem-sim ended (${code}): ${output}`)));
    child.stdout!.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      const listening = /listening on [\d.]+:(\d+)/.exec(output);
      if (listening) resolve(listening[1]!);
    });
  });
  const ended = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  return {
    host: `127.0.0.1:${bound}`,
    stop: () => {
      child.kill("SIGTERM");
      return ended;
    },
  };
}
