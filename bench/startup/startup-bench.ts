/**
 * Cold start of isoquad against a minimal WebKitGTK window of our own serving the same embedded page
 * set on the same kind of scheme, and against Debian's Chromium in --app mode loading the page set from
 * a loopback HTTP server. Two moments: the entry page loaded (all three), and the stage built with the
 * first daemon status shown (isoquad and the minimal window). Prints medians of the times and of the
 * peak proportional memory (PSS) of each whole process tree, and their ratios against the references.
 *
 * usage: node --experimental-websocket startup-bench.mjs <isoquad> <minimal window> <page folder>
 */
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";

const [isoquad, minimalWindow, pageFolder] = process.argv.slice(2);
if (!isoquad || !minimalWindow || !pageFolder) {
  console.error("usage: startup-bench <isoquad> <minimal window> <page folder>");
  process.exit(2);
}
const RUNS = Number(process.env.ISOQUAD_BENCH_RUNS ?? 5);
const SETTLE_MS = 1500;
const TIMEOUT_MS = 60_000;
/** The page always asks the daemon on this port, so both WebKit windows get a daemon there. */
const DAEMON_PORT = 8090;
const DAEMON = join(dirname(isoquad), "isoquad-daemon");

/** The shell's debug line (G_MESSAGES_DEBUG=isoquad) once the entry page has loaded. */
const ISOQUAD_LOADED = /page loaded: isoquad:\/\/localhost\//;
/** The minimal window's line at the same moment. */
const MINIMAL_LOADED = /^page loaded$/m;
/** The page's console line once the stage is built and the first daemon status is on screen. */
const STAGE_SHOWN = /isoquad: stage built, first status shown/;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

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

/** One X display inside one session bus, with openbox so that "maximized" means the same for all. */
async function startDisplay(): Promise<{ env: NodeJS.ProcessEnv; stop: () => void }> {
  const script =
    'echo "$DISPLAY"; echo "$DBUS_SESSION_BUS_ADDRESS"; echo "$XAUTHORITY"; openbox >/dev/null 2>&1 & exec sleep infinity';
  const session = spawn(
    "dbus-run-session",
    ["--", "xvfb-run", "-a", "-s", "-screen 0 1600x900x24", "bash", "-c", script],
    {
      stdio: ["ignore", "pipe", "ignore"],
      detached: true,
    },
  );
  const values: string[] = [];
  await new Promise<void>((resolve) => {
    createInterface({ input: session.stdout! }).on("line", (line) => {
      values.push(line);
      if (values.length === 3) resolve();
    });
  });
  await sleep(500);
  return {
    env: { ...process.env, DISPLAY: values[0], DBUS_SESSION_BUS_ADDRESS: values[1], XAUTHORITY: values[2] },
    stop: () => process.kill(-session.pid!, "SIGTERM"),
  };
}

function children(): Map<number, number[]> {
  const tree = new Map<number, number[]>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      tree.set(parent, [...(tree.get(parent) ?? []), Number(entry)]);
    } catch {
      // Ended meanwhile.
    }
  }
  return tree;
}

function descendants(root: number): number[] {
  const tree = children();
  const found = [root];
  for (let index = 0; index < found.length; index++) found.push(...(tree.get(found[index]!) ?? []));
  return found;
}

function command(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

interface Pss {
  /** The whole process tree. */
  totalKb: number;
  /** The part of it that is isoquad-daemon (the shell starts it as its child). */
  daemonKb: number;
  /** The tree by program name, for ISOQUAD_BENCH_VERBOSE. */
  byCommand: Record<string, number>;
}

function treePss(root: number): Pss {
  const pss: Pss = { totalKb: 0, daemonKb: 0, byCommand: {} };
  for (const pid of descendants(root)) {
    try {
      const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      const kb = match ? Number(match[1]) : 0;
      const name = command(pid);
      pss.totalKb += kb;
      pss.byCommand[name] = (pss.byCommand[name] ?? 0) + kb;
      if (name === "isoquad-daemon") pss.daemonKb += kb;
    } catch {
      // Ended meanwhile.
    }
  }
  return pss;
}

/**
 * Kills a process tree, the daemon the shell launched included (it would outlive the shell), and waits
 * until every one of them is gone. The daemon goes last, after its clients, so that their connections
 * are closed from the clients' side.
 */
async function stopTree(root: number): Promise<void> {
  const pids = descendants(root).reverse();
  const daemons = pids.filter((pid) => command(pid) === "isoquad-daemon");
  await kill(pids.filter((pid) => !daemons.includes(pid)));
  await kill(daemons);
}

async function kill(pids: number[]): Promise<void> {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
  for (const pid of pids) {
    // A killed child stays a zombie until its parent reaps it; what matters is that it no longer runs.
    while (/^State:\s+[^ZX]/m.test(readIfExists(`/proc/${pid}/status`))) await sleep(10);
  }
}

function readIfExists(path: string): string {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return "";
  }
}

type Stream = "stdout" | "stderr";

/**
 * Everything a child writes on both streams, each matched on its own. GLib's default log writer sends
 * debug and info lines to standard output and the rest to standard error; WebKit copies the page's
 * console lines to standard error. Both pipes are read all along, so a chatty child never blocks on a
 * full pipe.
 */
class Output {
  private readonly text: Record<Stream, string> = { stdout: "", stderr: "" };
  private diagnostics = "";
  private readonly waiters: Array<{ stream: Stream; pattern: RegExp; resolve: () => void }> = [];

  constructor(child: ChildProcess) {
    for (const stream of ["stdout", "stderr"] as const) {
      child[stream]!.on("data", (chunk: Buffer) => this.add(stream, chunk.toString()));
    }
  }

  /** Resolves once the stream's text matches (the whole text, as a line may arrive in pieces). */
  waitFor(stream: Stream, pattern: RegExp): Promise<void> {
    if (pattern.test(this.text[stream])) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push({ stream, pattern, resolve }));
  }

  last(): string {
    return this.diagnostics;
  }

  private add(stream: Stream, chunk: string): void {
    this.text[stream] += chunk;
    this.diagnostics = (this.diagnostics + chunk).slice(-3000);
    for (const waiter of [...this.waiters]) {
      if (waiter.stream === stream && waiter.pattern.test(this.text[stream])) {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        waiter.resolve();
      }
    }
  }
}

interface Sample {
  /** Milliseconds from the start to each moment, in the order asked. */
  moments: number[];
  pss: Pss;
}

/**
 * Starts a program, waits for each moment in turn, then samples the tree's PSS for a while after the
 * last one, so that the peak includes the work the page does once it shows.
 */
async function measure(
  program: string,
  args: string[],
  env: NodeJS.ProcessEnv,
  moments: Array<(output: Output) => Promise<void>>,
): Promise<Sample> {
  const started = performance.now();
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const output = new Output(child);
  const exited = new Promise<never>((_, reject) =>
    child.once("exit", (code, signal) =>
      reject(
        new Error(
          `${program} ended (${signal ?? code}) before it was ready; its last output:\n${output.last()}`,
        ),
      ),
    ),
  );
  exited.catch(() => undefined);
  let peak: Pss = { totalKb: 0, daemonKb: 0, byCommand: {} };
  const sample = () => {
    const now = treePss(child.pid!);
    if (now.totalKb > peak.totalKb) peak = now;
  };
  const sampler = setInterval(sample, 100);
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const times: number[] = [];
    const deadline = new Promise<never>((_, reject) => {
      timer = setTimeout(
        () =>
          reject(
            new Error(
              `${program} was not ready within ${TIMEOUT_MS / 1000} s; its last output:\n${output.last()}`,
            ),
          ),
        TIMEOUT_MS,
      );
    });
    for (const moment of moments) {
      await Promise.race([moment(output), exited, deadline]);
      times.push(performance.now() - started);
    }
    await sleep(SETTLE_MS);
    sample();
    return { moments: times, pss: peak };
  } finally {
    clearTimeout(timer);
    clearInterval(sampler);
    child.removeAllListeners("exit");
    await stopTree(child.pid!);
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
      ],
    );
    const stopDaemon = await startDaemon(env);
    let minimal: Sample;
    let minimalSame: Sample;
    let chromium: Sample;
    const minimalMoments = [
      (output: Output) => output.waitFor("stdout", MINIMAL_LOADED),
      (output: Output) => output.waitFor("stderr", STAGE_SHOWN),
    ];
    try {
      minimal = await measure(minimalWindow!, [], env, minimalMoments);
      minimalSame = await measure(minimalWindow!, SAME_COMPOSITING, env, minimalMoments);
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
}

await main();
