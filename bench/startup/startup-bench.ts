/**
 * Cold start of isoquad against a minimal WebKitGTK window of our own serving the same embedded page
 * set on the same kind of scheme, and against Debian's Chromium in --app mode loading the page set from
 * a loopback HTTP server. Two moments: the entry page loaded (all three), and the stage built with the
 * first daemon status shown (isoquad and the minimal window). Prints medians of the times and of the
 * peak proportional memory (PSS) of each whole process tree, and their ratios against the references.
 *
 * usage: node --experimental-websocket startup-bench.mjs <isoquad> <minimal window> <page folder>
 */
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { PARTS_LINE } from "../../ui/app/startup-parts";
import { measure, Output, readIfExists, type Sample, sleep, startDisplay, stopTree } from "./measure";

const [isoquad, minimalWindow, pageFolder] = process.argv.slice(2);
if (!isoquad || !minimalWindow || !pageFolder) {
  console.error("usage: startup-bench <isoquad> <minimal window> <page folder>");
  process.exit(2);
}
const RUNS = Number(process.env.ISOQUAD_BENCH_RUNS ?? 5);
/** Trace mode: the page's own record of its start (ui/app/startup-parts.ts), part by part, is printed too. */
const TRACE = Boolean(process.env.ISOQUAD_BENCH_TRACE);
/** The page always asks the daemon on this port, so both WebKit windows get a daemon there. */
const DAEMON_PORT = 8090;
const DAEMON = join(dirname(isoquad), "isoquad-daemon");

/** The shell's debug line (G_MESSAGES_DEBUG=isoquad) once the entry page has loaded. */
const ISOQUAD_LOADED = /page loaded: isoquad:\/\/localhost\//;
/** The minimal window's line at the same moment. */
const MINIMAL_LOADED = /^page loaded$/m;
/** The page's console line once the stage is built and the first daemon status is on screen. */
const STAGE_SHOWN = /isoquad: stage built, first status shown/;
/** Its line once the inspector and the presets, which follow that first picture, are painted too. */
const VIEW_SHOWN = /isoquad: whole view shown/;

async function freePort(): Promise<number> {
  return new Promise((resolve) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address() as AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

/**
 * Waits until nothing listens on the daemon's port any more. Connections of the last daemon that are
 * still closing do not count: the daemon takes its port with SO_REUSEADDR, so they do not stop it.
 */
async function waitForDaemonPort(): Promise<void> {
  const listening = `:${DAEMON_PORT.toString(16).toUpperCase().padStart(4, "0")} 00000000:0000 0A`;
  for (let attempt = 0; readIfExists("/proc/net/tcp").includes(listening); attempt++) {
    if (attempt >= 100) throw new Error(`something still listens on 127.0.0.1:${DAEMON_PORT} after 10 s`);
    await sleep(100);
  }
}

/** isoquad-daemon on the page's port with the run's data folders, for the windows that do not start one. */
async function startDaemon(env: NodeJS.ProcessEnv): Promise<() => Promise<void>> {
  await waitForDaemonPort();
  const daemon = spawn(DAEMON, [], { env: { ...env, ISOQUAD_DAEMON_PORT: String(DAEMON_PORT) } });
  const output = new Output(daemon);
  await Promise.race([
    output.waitFor("stdout", /listening on/),
    new Promise((_, reject) =>
      daemon.once("exit", () => reject(new Error(`isoquad-daemon did not start:\n${output.last()}`))),
    ),
  ]);
  return async () => {
    daemon.removeAllListeners("exit");
    await stopTree(daemon.pid!);
  };
}

async function chromiumReady(debugPort: number): Promise<void> {
  // The page target appears once the window exists; then poll its readyState over the DevTools protocol.
  let socketUrl = "";
  while (!socketUrl) {
    try {
      const targets = (await (await fetch(`http://127.0.0.1:${debugPort}/json/list`)).json()) as Array<{
        type: string;
        webSocketDebuggerUrl: string;
      }>;
      socketUrl = targets.find((target) => target.type === "page")?.webSocketDebuggerUrl ?? "";
    } catch {
      // Not listening yet.
    }
    if (!socketUrl) await sleep(10);
  }
  const socket = new WebSocket(socketUrl);
  await new Promise((resolve) => socket.addEventListener("open", resolve, { once: true }));
  try {
    for (let id = 1; ; id++) {
      const answer = new Promise<string>((resolve) =>
        socket.addEventListener("message", (event) => resolve(String(event.data)), { once: true }),
      );
      socket.send(
        JSON.stringify({ id, method: "Runtime.evaluate", params: { expression: "document.readyState" } }),
      );
      if ((await answer).includes('"value":"complete"')) return;
      await sleep(10);
    }
  } finally {
    socket.close();
  }
}

const MEDIA_TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

type Name = "isoquad" | "minimal" | "minimalSame" | "chromium";

/** isoquad composites without OpenGL unless ISOQUAD_GPU_COMPOSITING=1; the second minimal window follows it. */
const SAME_COMPOSITING = process.env.ISOQUAD_GPU_COMPOSITING === "1" ? [] : ["--no-gpu-compositing"];

async function round(
  display: NodeJS.ProcessEnv,
  httpPort: number,
  results: Record<Name, Sample[]> | undefined,
): Promise<void> {
  const home = mkdtempSync(join(tmpdir(), "isoquad-bench-startup-"));
  const env = {
    ...display,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    GTK_USE_PORTAL: "0",
  };
  try {
    // Interleaved, so that a slow moment of the shared machine falls on all three alike.
    await waitForDaemonPort();
    const shell = await measure(
      isoquad!,
      [],
      { ...env, G_MESSAGES_DEBUG: "isoquad", ISOQUAD_DAEMON_PORT: String(DAEMON_PORT) },
      [
        (output) => output.waitFor("stdout", ISOQUAD_LOADED),
        (output) => output.waitFor("stderr", STAGE_SHOWN),
        (output) => output.waitFor("stderr", VIEW_SHOWN),
      ],
      TRACE,
    );
    const stopDaemon = await startDaemon(env);
    let minimal: Sample;
    let minimalSame: Sample;
    let chromium: Sample;
    const minimalMoments = [
      (output: Output) => output.waitFor("stdout", MINIMAL_LOADED),
      (output: Output) => output.waitFor("stderr", STAGE_SHOWN),
      (output: Output) => output.waitFor("stderr", VIEW_SHOWN),
    ];
    try {
      minimal = await measure(minimalWindow!, [], env, minimalMoments, TRACE);
      minimalSame = await measure(minimalWindow!, SAME_COMPOSITING, env, minimalMoments, TRACE);
      const debugPort = await freePort();
      chromium = await measure(
        "/usr/bin/chromium",
        [
          `--app=http://127.0.0.1:${httpPort}/index.html`,
          `--user-data-dir=${join(home, "chromium")}`,
          `--remote-debugging-port=${debugPort}`,
          "--no-first-run",
          "--no-default-browser-check",
          "--start-maximized",
          // Chromium refuses to run as root with its sandbox; neither WebKit window sandboxes its web
          // process either (the webkit2gtk-4.1 default), so the three start alike.
          "--no-sandbox",
        ],
        env,
        [() => chromiumReady(debugPort)],
      );
    } finally {
      await stopDaemon();
    }
    results?.isoquad.push(shell);
    results?.minimal.push(minimal);
    results?.minimalSame.push(minimalSame);
    results?.chromium.push(chromium);
  } finally {
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  }
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
}

function report(results: Record<Name, Sample[]>): void {
  const moment = (name: Name, index: number) => median(results[name].map((s) => s.moments[index]!));
  const share = (name: Name) => median(results[name].map((s) => s.moments[1]! - s.moments[0]!));
  const pss = (name: Name) => median(results[name].map((s) => s.pss.totalKb)) / 1024;
  const mib = (kb: number) => `${kb.toFixed(1).padStart(6)} MiB`;
  const ms = (value: number) => `${value.toFixed(0).padStart(6)} ms`;
  const ratio = (value: number) => value.toFixed(3);

  console.log(`start-up, medians of ${RUNS} runs (machine shared, runs interleaved)`);
  console.log(`  page loaded:`);
  const label: Record<Name, string> = {
    isoquad: "isoquad",
    minimal: "minimal window, WebKit's compositing",
    minimalSame: "minimal window, isoquad's compositing",
    chromium: "chromium",
  };
  for (const name of ["isoquad", "minimal", "minimalSame", "chromium"] as const) {
    console.log(`    ${label[name].padEnd(38)} ${ms(moment(name, 0))}   peak PSS ${mib(pss(name))}`);
  }
  const daemon = median(results.isoquad.map((s) => s.pss.daemonKb)) / 1024;
  const shellOnly = median(results.isoquad.map((s) => s.pss.totalKb - s.pss.daemonKb)) / 1024;
  console.log(
    `    (isoquad's peak: ${mib(shellOnly).trim()} without the daemon it starts, ${mib(daemon).trim()} daemon)`,
  );
  console.log(`  stage built and first status shown:`);
  for (const name of ["isoquad", "minimal", "minimalSame"] as const) {
    console.log(
      `    ${label[name].padEnd(38)} ${ms(moment(name, 1))}   of which the page after its load ${ms(share(name))}`,
    );
  }
  console.log(`  whole view shown (the inspector and the presets painted too):`);
  for (const name of ["isoquad", "minimal", "minimalSame"] as const) {
    console.log(`    ${label[name].padEnd(38)} ${ms(moment(name, 2))}`);
  }
  console.log(
    `isoquad / minimal window, page loaded:    ${ratio(moment("isoquad", 0) / moment("minimal", 0))}  (goal <= 1.05)`,
  );
  console.log(
    `isoquad / minimal window, same compositing, page loaded: ${ratio(moment("isoquad", 0) / moment("minimalSame", 0))}  (goal <= 1.05)`,
  );
  console.log(
    `isoquad / Chromium --app, page loaded:    ${ratio(moment("isoquad", 0) / moment("chromium", 0))}  (goal < 0.8)`,
  );
  console.log(
    `isoquad / Chromium --app, peak PSS:       ${ratio(pss("isoquad") / pss("chromium"))}  (goal < 0.8)`,
  );
  console.log(
    `isoquad / minimal window, stage shown:    ${ratio(moment("isoquad", 1) / moment("minimal", 1))}`,
  );
  console.log(
    `isoquad / minimal window, same compositing, stage shown: ${ratio(moment("isoquad", 1) / moment("minimalSame", 1))}`,
  );
  console.log(
    `page's own share of isoquad's stage shown: ${ratio(share("isoquad") / moment("isoquad", 1))} (${ms(share("isoquad")).trim()} of ${ms(moment("isoquad", 1)).trim()})`,
  );
}

interface Part {
  name: string;
  start: number;
  responseStart?: number;
  end?: number;
}

/** The page's parts line of one start; a name that comes again is numbered ("#2"). */
function partsOf(sample: Sample): Map<string, Part> {
  const line = sample.output?.split("\n").find((text) => text.includes(PARTS_LINE));
  const parts = new Map<string, Part>();
  if (!line) return parts;
  const list = JSON.parse(line.slice(line.indexOf(PARTS_LINE) + PARTS_LINE.length)) as Part[];
  for (const part of list) {
    let name = part.name;
    for (let count = 2; parts.has(name); count++) name = `${part.name} #${count}`;
    parts.set(name, part);
  }
  return parts;
}

/**
 * Trace mode: for each part of the page's start, the median time from the page's navigation (and for
 * a request its answer's first and last byte), in isoquad and in the minimal window with the same
 * compositing, in the order isoquad's medians put them. The first line places the navigation itself
 * on the benchmark's clock: the moment the window reported the page loaded less the page's own time
 * of its load event.
 */
function reportParts(results: Record<Name, Sample[]>): void {
  const traced = (name: Name) => results[name].map((sample) => ({ sample, parts: partsOf(sample) }));
  const columns = (["isoquad", "minimalSame"] as const).map((name) => traced(name));
  const names = new Set(columns.flatMap((runs) => runs.flatMap(({ parts }) => [...parts.keys()])));
  const at = (runs: ReturnType<typeof traced>, name: string, key: "start" | "responseStart" | "end") => {
    const values = runs.flatMap(({ parts }) => {
      const value = parts.get(name)?.[key];
      return value === undefined ? [] : [value];
    });
    return values.length === 0 ? undefined : median(values);
  };
  const cell = (value: number | undefined) => (value === undefined ? "-" : value.toFixed(0)).padStart(7);
  const navigationAt = (runs: ReturnType<typeof traced>) => {
    const values = runs.flatMap(({ sample, parts }) => {
      const load = parts.get("entry page loadEventStart")?.start;
      return load === undefined ? [] : [sample.moments[0]! - load];
    });
    return values.length === 0 ? undefined : median(values);
  };
  console.log(`page's parts, ms from its navigation, medians (isoquad | minimal window, same compositing):`);
  console.log(
    `  ${"navigation began, ms after the start".padEnd(58)} ${cell(navigationAt(columns[0]!))} | ${cell(navigationAt(columns[1]!))}`,
  );
  const order = [...names].sort(
    (a, b) => (at(columns[0]!, a, "start") ?? Infinity) - (at(columns[0]!, b, "start") ?? Infinity),
  );
  for (const name of order) {
    const row = columns.map((runs) => {
      const start = cell(at(runs, name, "start"));
      const end = at(runs, name, "end");
      return end === undefined ? start : `${start} ${cell(at(runs, name, "responseStart"))} ${cell(end)}`;
    });
    console.log(`  ${name.padEnd(58)} ${row.join(" | ")}`);
  }
  console.log("  (a request: when it was sent, its answer's first byte, its last byte)");
}

async function main(): Promise<void> {
  const display = await startDisplay();
  const server = createHttpServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname)).replace(
      /^\/+/,
      "",
    );
    try {
      const body = readFileSync(join(pageFolder!, path || "index.html"));
      response.writeHead(200, {
        "Content-Type": MEDIA_TYPES[extname(path || "index.html")] ?? "application/octet-stream",
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const httpPort = (server.address() as AddressInfo).port;

  const results: Record<Name, Sample[]> = { isoquad: [], minimal: [], minimalSame: [], chromium: [] };
  try {
    // One round left out: the session's services that the first window of a session starts (the
    // accessibility bus, the portals) are then already running for every measured start alike.
    await round(display.env, httpPort, undefined);
    for (let run = 0; run < RUNS; run++) await round(display.env, httpPort, results);
  } finally {
    server.close();
    display.stop();
  }
  if (process.env.ISOQUAD_BENCH_VERBOSE) console.log(JSON.stringify(results));
  report(results);
  if (TRACE) reportParts(results);
}

await main();
