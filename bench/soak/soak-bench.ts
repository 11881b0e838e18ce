// A show's worth of service: the release isoquad-daemon driving isoquad-atem-sim over loopback
// for the minutes given, with the traffic of an operator and a control surface at once: stored
// presets recalled at a show's pace, the page's status poll (with the Companion status while
// connected), a Companion poller, a state reader, preset edits, and the switcher killed and
// started again on the same port every few minutes. Figures: errors outside the restarts (goal
// 0), each reconnection's time from the switcher's return (goal within 6 s), and the daemon's
// resident memory after the warm-up and at the end, the growth as a share of the warm-up figure
// (goal under 2 %). Everything goes to 127.0.0.1; the run stops by itself.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [, , minutesText = "", daemonBinary = "", simulatorBinary = ""] = process.argv;
const MINUTES = Number(minutesText);
if (!(MINUTES > 0) || !daemonBinary || !simulatorBinary) {
  console.error("usage: soak-bench MINUTES ISOQUAD_DAEMON ISOQUAD_ATEM_SIM");
  process.exit(2);
}
const RUN_MS = MINUTES * 60_000;
// The reference for memory growth: what the daemon holds once every path has run for a while.
// A run shorter than twice that (a trial) takes half its length instead and says so.
const WARM_UP_MS = Math.min(5 * 60_000, RUN_MS / 2);
const RESTART_EVERY_MS = Number(process.env.ISOQUAD_SOAK_RESTART_S ?? 180) * 1000;
// Outages shorter and longer than the daemon's 5 s loss detection, and long enough for its
// retries to reach their longest wait.
const OUTAGES_MS = [3_000, 8_000, 12_000, 25_000];
const RECALL_EVERY_MS = 3_000;
const EDIT_EVERY_MS = 7_000;
const PRESETS = 12;
const RECONNECT_GOAL_MS = 6_000;
const MEMORY_GOAL_PERCENT = 2;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const started = performance.now();
const elapsed = () => performance.now() - started;
const running = () => elapsed() < RUN_MS;

// --- the two processes -------------------------------------------------------------------------

function firstLine(child: ChildProcess, pattern: RegExp, what: string): Promise<RegExpMatchArray> {
  return new Promise((resolve, reject) => {
    let output = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start within 15 s: ${output}`)), 15_000);
    child.stdout?.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      const match = output.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    child.once("exit", (code) => reject(new Error(`${what} exited (${code}) before listening: ${output}`)));
  });
}

async function startSimulator(port: number): Promise<{ child: ChildProcess; port: number }> {
  const child = spawn(simulatorBinary, ["--port", String(port)], { stdio: ["ignore", "pipe", "inherit"] });
  const match = await firstLine(child, /listening on 127\.0\.0\.1:(\d+)/, "isoquad-atem-sim");
  return { child, port: Number(match[1]) };
}

function stopped(child: ChildProcess, signal: NodeJS.Signals): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once("exit", () => resolve());
    child.kill(signal);
  });
}

const folder = mkdtempSync(join(tmpdir(), "isoquad-soak-"));
const daemon = spawn(daemonBinary, ["--port", "0"], {
  env: {
    ...process.env,
    ISOQUAD_DATA_DIR: join(folder, "presets"),
    ISOQUAD_SETTINGS_PATH: join(folder, "settings.json"),
  },
  stdio: ["ignore", "pipe", "pipe"],
});
// The daemon says on standard error when a recall was stopped by a lost switcher.
let stoppedRecalls = 0;
daemon.stderr?.on("data", (chunk: Buffer) => {
  const text = chunk.toString();
  stoppedRecalls += (text.match(/stopped at frame/g) ?? []).length;
  for (const line of text.split("\n").filter(Boolean))
    console.error(`${(elapsed() / 1000).toFixed(1)} s ${line}`);
});
const API = `http://127.0.0.1:${(await firstLine(daemon, /listening on http:\/\/127\.0\.0\.1:(\d+)/, "isoquad-daemon"))[1]}/api/v1`;
let simulator = await startSimulator(0);
const SWITCHER = `127.0.0.1:${simulator.port}`;

// --- requests and their outcomes ---------------------------------------------------------------

interface Tally {
  requests: number;
  // Failures while the switcher was away, of the kind expected then (a recall refused with 409
  // because the switcher is reconnecting).
  expected: number;
  errors: string[];
}
const tallies = new Map<string, Tally>();
// From the switcher's kill until the daemon reports it connected again.
let outage = false;

function tally(kind: string): Tally {
  let entry = tallies.get(kind);
  if (!entry) tallies.set(kind, (entry = { requests: 0, expected: 0, errors: [] }));
  return entry;
}

async function call(kind: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const entry = tally(kind);
  entry.requests++;
  const during = outage;
  let status = 0;
  let text = "";
  try {
    const answer = await fetch(API + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    status = answer.status;
    text = await answer.text();
  } catch (error) {
    text = String(error);
  }
  if (status >= 200 && status < 300) return text ? JSON.parse(text) : null;
  if (
    (during || outage) &&
    kind === "recall" &&
    status === 409 &&
    /is reconnecting|still connecting/.test(text)
  ) {
    entry.expected++;
    return undefined;
  }
  entry.errors.push(`${(elapsed() / 1000).toFixed(1)} s ${method} ${path}: ${status} ${text.slice(0, 200)}`);
  return undefined;
}

// --- presets ----------------------------------------------------------------------------------

interface Box {
  id: number;
  enabled: boolean;
  source: number;
  x: number;
  y: number;
  size: number;
  cropTop: number;
  cropRight: number;
  cropBottom: number;
  cropLeft: number;
}
const box = (id: number, x: number, y: number, size: number, source: number): Box => ({
  id,
  enabled: true,
  source,
  x,
  y,
  size,
  cropTop: 0,
  cropRight: 0,
  cropBottom: 0,
  cropLeft: 0,
});
function layout(variant: number) {
  const shift = ((variant * 37) % 21) * 40 - 400;
  return {
    id: 0,
    boxes: [
      box(0, -800 + shift, 450, 500, 1 + (variant % 4)),
      box(1, 800, 450 - shift / 2, 500, 2),
      box(2, -800, -450, 300 + (variant % 5) * 50, 3),
      box(3, 800 - shift, -450, 500, 4),
    ],
  };
}
function motion(durationMs: number) {
  return {
    masterDurationMs: durationMs,
    boxes: [0, 1, 2, 3].map((id) => ({
      entry: box(id, 0, 0, 400, 1),
      live: box(id, 0, 0, 400, 1),
      exit: box(id, 0, 0, 400, 1),
      delayMs: 0,
      durationMs,
      easing: "ease-in-out-cubic",
      sourceTransition: "cut-midpoint",
      cutPoint: 0.5,
      entryBehavior: "nearest-edge",
      exitBehavior: "nearest-edge",
      entryScaleFromZero: false,
      exitScaleToZero: false,
      cropAspect: { width: 16, height: 9, linked: false },
    })),
  };
}
const presetBody = (name: string, variant: number) => ({
  name,
  superSource: layout(variant),
  motion: motion(800 + (variant % 3) * 400),
  widescreenGridSubdivisions: 16,
});

// --- the run ----------------------------------------------------------------------------------

const connected = await call("connect", "POST", "/connection", { host: SWITCHER });
if (!connected)
  throw new Error(`cannot connect the daemon to ${SWITCHER}: ${tally("connect").errors.join("; ")}`);
const ids: string[] = [];
for (let index = 0; index < PRESETS; index++) {
  const record = (await call(
    "preset create",
    "POST",
    "/presets",
    presetBody(`Preset ${index + 1}`, index),
  )) as {
    id: string;
  };
  ids.push(record.id);
}

async function every(periodMs: number, work: (round: number) => Promise<void>): Promise<void> {
  for (let round = 0; running(); round++) {
    const due = performance.now() + periodMs;
    await work(round);
    await sleep(Math.max(0, due - performance.now()));
  }
}

interface Status {
  connection: string;
}
let connection = "connected";

// The page: status every 500 ms after the previous poll ends, the Companion status while connected.
const pagePoller = (async () => {
  while (running()) {
    await sleep(500);
    const status = (await call("status", "GET", "/status")) as Status | undefined;
    if (status) connection = status.connection;
    if (connection === "connected") await call("companion", "GET", "/companion/status");
  }
})();
// A control surface asking which presets are on air, and one reading the switcher's state.
const companionPoller = every(250, async () => void (await call("companion", "GET", "/companion/status")));
const stateReader = every(1_000, async () => void (await call("state", "GET", "/state")));
const recaller = every(RECALL_EVERY_MS, async (round) => {
  await call("recall", "POST", `/presets/${ids[round % ids.length]}/recall`, { live: true });
});
const editor = every(EDIT_EVERY_MS, async (round) => {
  const index = round % ids.length;
  await call(
    "preset edit",
    "PUT",
    `/presets/${ids[index]}`,
    presetBody(`Preset ${index + 1}`, round + index),
  );
  await call("preset list", "GET", "/presets");
});

interface Restart {
  outageMs: number;
  // From the kill until the daemon's status left "connected".
  noticedMs: number;
  // From the switcher's return until the daemon's status said "connected" again.
  reconnectMs: number;
}
const restarts: Restart[] = [];

async function waitForConnection(wanted: (connection: string) => boolean, limitMs: number): Promise<number> {
  const from = performance.now();
  let last = "no answer";
  while (performance.now() - from < limitMs) {
    const answer = await fetch(`${API}/status`).catch((error: unknown) => String(error));
    const status = typeof answer !== "string" && answer.ok ? ((await answer.json()) as Status) : undefined;
    last = status ? JSON.stringify(status) : typeof answer === "string" ? answer : `status ${answer.status}`;
    if (status && wanted(status.connection)) return performance.now() - from;
    await sleep(50);
  }
  console.error(
    `${(elapsed() / 1000).toFixed(1)} s: no wanted status within ${limitMs / 1000} s; last: ${last}`,
  );
  return Number.POSITIVE_INFINITY;
}

const restarter = (async () => {
  for (let index = 0; ; index++) {
    await sleep(RESTART_EVERY_MS);
    const outageMs = OUTAGES_MS[index % OUTAGES_MS.length]!;
    // The switcher must be back and found before the run ends, so the last figures are whole.
    if (elapsed() + outageMs + 30_000 > RUN_MS) return;
    outage = true;
    const killedAt = performance.now();
    await stopped(simulator.child, "SIGKILL");
    const noticed = waitForConnection((state) => state !== "connected", outageMs + 15_000);
    await sleep(outageMs);
    simulator = await startSimulator(simulator.port);
    const returnedAt = performance.now();
    // A switcher back before its loss was noticed is still a restart: the old session is gone,
    // so the reconnection counts from its return until a new session is connected.
    const noticedMs = await noticed;
    const found = await waitForConnection((state) => state === "connected", 30_000);
    const reconnectMs = Number.isFinite(found) ? performance.now() - returnedAt : found;
    restarts.push({ outageMs, noticedMs, reconnectMs });
    console.error(
      `restart ${index + 1} at ${((killedAt - started) / 60_000).toFixed(1)} min: ${outageMs / 1000} s away, ` +
        `reconnected ${(reconnectMs / 1000).toFixed(2)} s after its return`,
    );
    outage = false;
  }
})();

// Resident memory and open descriptors of the daemon, from /proc. The anonymous part is the
// daemon's own (heap, stacks); the rest is its program and libraries paged in as code first runs.
function residentKiB(field: "VmRSS" | "RssAnon" = "VmRSS"): number {
  const line = readFileSync(`/proc/${daemon.pid}/status`, "utf8").match(
    new RegExp(`^${field}:\\s+(\\d+) kB$`, "m"),
  );
  return line ? Number(line[1]) : Number.NaN;
}
const descriptors = () => readdirSync(`/proc/${daemon.pid}/fd`).length;
const samples: { at: number; kib: number; anonKiB: number }[] = [];
let warm: { kib: number; anonKiB: number; descriptors: number } | undefined;
const sampler = every(10_000, async () => {
  samples.push({ at: elapsed(), kib: residentKiB(), anonKiB: residentKiB("RssAnon") });
  if (!warm && elapsed() >= WARM_UP_MS)
    warm = { kib: residentKiB(), anonKiB: residentKiB("RssAnon"), descriptors: descriptors() };
});

await Promise.all([pagePoller, companionPoller, stateReader, recaller, editor, restarter, sampler]);
const end = { kib: residentKiB(), anonKiB: residentKiB("RssAnon"), descriptors: descriptors() };
await stopped(daemon, "SIGTERM");
await stopped(simulator.child, "SIGKILL");
rmSync(folder, { recursive: true, force: true });

// --- figures ----------------------------------------------------------------------------------

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
};
const seconds = (ms: number) => (Number.isFinite(ms) ? `${(ms / 1000).toFixed(2)} s` : "never");
const mib = (kib: number) => `${(kib / 1024).toFixed(1)} MiB`;

let errors = 0;
console.log(`soak: ${MINUTES} min against isoquad-atem-sim on ${SWITCHER}, daemon on ${API}`);
for (const [kind, entry] of tallies) {
  errors += entry.errors.length;
  console.log(
    `  ${kind.padEnd(14)} ${String(entry.requests).padStart(7)} requests, ${entry.errors.length} errors` +
      (entry.expected ? `, ${entry.expected} refused while the switcher was away (409 "reconnecting")` : ""),
  );
  for (const error of entry.errors.slice(0, 5)) console.log(`      ${error}`);
}
console.log(`  recalls stopped by a lost switcher (daemon's own report): ${stoppedRecalls}`);
console.log(`errors outside the restarts: ${errors} (goal 0)`);

const reconnects = restarts.map((restart) => restart.reconnectMs);
const within = reconnects.filter((ms) => ms <= RECONNECT_GOAL_MS).length;
console.log(
  `switcher restarts: ${restarts.length}; reconnected within 6 s of its return: ${within} of ${restarts.length}` +
    (restarts.length
      ? `; time from its return: median ${seconds(median(reconnects))}, range ${seconds(Math.min(...reconnects))}` +
        ` to ${seconds(Math.max(...reconnects))} (ratio of the longest to the 6 s goal ` +
        `${(Math.max(...reconnects) / RECONNECT_GOAL_MS).toFixed(2)})`
      : ""),
);
for (const restart of restarts)
  console.log(
    `  away ${restart.outageMs / 1000} s: loss shown after ${seconds(restart.noticedMs)}, ` +
      `reconnected ${seconds(restart.reconnectMs)} after its return`,
  );

if (warm) {
  const growth = ((end.kib - warm.kib) / warm.kib) * 100;
  const after = samples.filter((sample) => sample.at >= WARM_UP_MS).map((sample) => sample.kib);
  console.log(
    `resident memory: ${mib(samples[0]?.kib ?? Number.NaN)} at start, ${mib(warm.kib)} after ` +
      `${(WARM_UP_MS / 60_000).toFixed(1)} min${WARM_UP_MS < 5 * 60_000 ? " (a short run: half its length as warm-up)" : ""}, ` +
      `${mib(end.kib)} at the end; growth after the warm-up ${growth.toFixed(2)} % of the warm-up figure ` +
      `(goal under ${MEMORY_GOAL_PERCENT} %); after the warm-up between ${mib(Math.min(...after))} and ${mib(Math.max(...after))}`,
  );
  console.log(
    `  of which anonymous (heap and stacks): ${mib(warm.anonKiB)} after the warm-up, ${mib(end.anonKiB)} at the end; ` +
      `growth ${(((end.anonKiB - warm.anonKiB) / warm.anonKiB) * 100).toFixed(2)} %`,
  );
  // One sample swings with what the daemon happens to be doing (a recall, a lost switcher); the
  // median of each ten minutes shows whether the level itself moves.
  const windows: string[] = [];
  for (let from = 0; from < RUN_MS; from += 10 * 60_000) {
    const inside = samples.filter((sample) => sample.at >= from && sample.at < from + 10 * 60_000);
    if (inside.length)
      windows.push(
        `${from / 60_000}-${Math.min(RUN_MS, from + 10 * 60_000) / 60_000} min ` +
          `${mib(median(inside.map((sample) => sample.kib)))} (anonymous ${mib(median(inside.map((sample) => sample.anonKiB)))})`,
      );
  }
  console.log(`  median resident memory by ten minutes: ${windows.join("; ")}`);
  console.log(`open descriptors: ${warm.descriptors} after the warm-up, ${end.descriptors} at the end`);
}
