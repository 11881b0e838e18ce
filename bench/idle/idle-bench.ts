/**
 * What Isoquad costs while nothing happens, each process measured from outside over the same interval:
 * its processor time and its wakeups (voluntary context switches of all its threads), beside a process
 * that only sleeps, as the floor of the measurement.
 *   d. the daemon with no switcher, connected to isoquad-atem-sim and idle, and with network control and
 *      OSC on (no switcher), all side by side with the floor;
 *   w. the real window connected and idle, following the event stream, and its daemon.
 * With ISOQUAD_BENCH_BASELINE (an earlier build's folder, laid out as the e2e build), the same daemons
 * and window of that build run in the same runs, and each figure is also given as a ratio to theirs.
 *
 * usage: node idle-bench.mjs <e2e build folder>
 * ISOQUAD_BENCH_RUNS (default 3), ISOQUAD_BENCH_PARTS (default "dw"), ISOQUAD_BENCH_IDLE_SECONDS (default 60),
 * ISOQUAD_BENCH_VERBOSE=1 prints every thread of every run.
 */
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDaemon, startSimulator, type RunningDaemon } from "../../e2e/browser/daemon";
import { commandOf, processTree } from "../../e2e/app/processes";
import { Output, startDisplay, stopTree } from "../startup/measure";
import { median, request, sleep } from "../live/peers";
import { look, used, type Usage } from "./usage";

const [build] = process.argv.slice(2);
if (!build) {
  console.error("usage: idle-bench <e2e build folder>");
  process.exit(2);
}
const RUNS = Number(process.env.ISOQUAD_BENCH_RUNS ?? 3);
const PARTS = process.env.ISOQUAD_BENCH_PARTS ?? "dw";
const IDLE_SECONDS = Number(process.env.ISOQUAD_BENCH_IDLE_SECONDS ?? 60);
const VERBOSE = process.env.ISOQUAD_BENCH_VERBOSE === "1";
const BASELINE = process.env.ISOQUAD_BENCH_BASELINE;
// The simulator is found beside the daemon of this build; every daemon, the baseline's too, is
// connected to one of this build's simulators.
process.env.ISOQUAD_E2E_BUILD = build;
/** After the daemon has started, connected and answered, the worker threads it started for that end. */
const SETTLE_MS = 15_000;

interface Build {
  label: string;
  daemon: string;
  window: string;
}
const builds: Build[] = [
  {
    label: "this build",
    daemon: join(build, "daemon", "isoquad-daemon"),
    window: join(build, "shell", "gtk", "isoquad"),
  },
];
if (BASELINE) {
  builds.push({
    label: "baseline",
    daemon: join(BASELINE, "daemon", "isoquad-daemon"),
    window: join(BASELINE, "shell", "gtk", "isoquad"),
  });
  for (const path of [builds[1]!.daemon])
    if (!existsSync(path)) throw new Error(`ISOQUAD_BENCH_BASELINE has no ${path}`);
}

type Scene = "no switcher" | "connected, idle" | "network control and OSC on";
const SCENES: Scene[] = ["no switcher", "connected, idle", "network control and OSC on"];
const GOALS: Partial<Record<Scene, number>> = { "no switcher": 2, "connected, idle": 20 };

/** A daemon on a free port, with folders of its own, in one of the scenes; answers how to stop it. */
async function daemonIn(
  scene: Scene,
  binary: string,
): Promise<{ daemon: RunningDaemon; stop: () => Promise<void> }> {
  const options =
    scene === "network control and OSC on"
      ? ["--network", "127.0.0.1:0", "--allow", "127.0.0.1", "--osc", "0"]
      : [];
  const daemon = await startDaemon(undefined, options, {}, { binary, port: 0 });
  let stopSimulator = async () => undefined as void;
  if (scene === "connected, idle") {
    const simulator = await startSimulator(undefined);
    stopSimulator = simulator.stop;
    await request(`http://127.0.0.1:${daemon.port}`, "POST", "/api/v1/connection", { host: simulator.host });
  }
  return {
    daemon,
    stop: async () => {
      await daemon.stop();
      daemon.remove();
      await stopSimulator();
    },
  };
}

function spawnFloor(): { pid: number; stop: () => void } {
  const child = spawn("sleep", ["100000"], { stdio: "ignore" });
  return { pid: child.pid!, stop: () => child.kill("SIGKILL") };
}

const perSecond = (usage: Usage) => usage.wakeups / IDLE_SECONDS;

function describe(label: string, usage: Usage): string {
  return `${label.padEnd(52)} ${perSecond(usage).toFixed(2).padStart(8)} wakeups/s ${usage.cpuMs.toFixed(1).padStart(9)} ms CPU`;
}

function threadLines(usage: Usage): string[] {
  return [...usage.byName.entries()]
    .sort((a, b) => b[1].wakeups - a[1].wakeups)
    .map(
      ([name, entry]) =>
        `        ${`${name} (${entry.threads})`.padEnd(36)} ${(entry.wakeups / IDLE_SECONDS).toFixed(2).padStart(8)} wakeups/s ${entry.cpuMs.toFixed(1).padStart(9)} ms CPU`,
    );
}

/** Results by a key such as "this build / no switcher", one per run. */
const results = new Map<string, Usage[]>();
function keep(key: string, usage: Usage): void {
  results.set(key, [...(results.get(key) ?? []), usage]);
}

/** Part d, one run: every build's daemon in every scene at once, and the floor, over the same interval. */
async function daemonRun(run: number): Promise<void> {
  const floor = spawnFloor();
  const running: { key: string; pid: number; stop: () => Promise<void> }[] = [];
  try {
    for (const { label, daemon: binary } of builds) {
      for (const scene of SCENES) {
        const { daemon, stop } = await daemonIn(scene, binary);
        running.push({ key: `${label} / ${scene}`, pid: daemon.pid, stop });
      }
    }
    await sleep(SETTLE_MS);
    const pids = [floor.pid, ...running.map((entry) => entry.pid)];
    const before = look(pids);
    await sleep(IDLE_SECONDS * 1000);
    const after = look(pids);
    console.log(`  run ${run}:`);
    const floorUsage = used(before, after, [floor.pid]);
    keep("floor", floorUsage);
    console.log(`    ${describe("a process that only sleeps (the floor)", floorUsage)}`);
    for (const entry of running) {
      const usage = used(before, after, [entry.pid]);
      if (usage.byName.size === 0) throw new Error(`${entry.key}: the daemon ended during the run`);
      keep(entry.key, usage);
      console.log(`    ${describe(entry.key, usage)}${usage.ended ? ` (${usage.ended} threads ended)` : ""}`);
      if (VERBOSE) for (const line of threadLines(usage)) console.log(line);
    }
  } finally {
    for (const entry of running) await entry.stop();
    floor.stop();
  }
}

/** Part w, one build's window: connected through a daemon of the same build and idle for the interval. */
async function windowRun(
  display: NodeJS.ProcessEnv,
  { label, daemon: binary, window: isoquad }: Build,
): Promise<void> {
  // The page asks for its daemon on the fixed port, where this one listens.
  const daemon = await startDaemon(undefined, [], {}, { binary });
  const simulator = await startSimulator(undefined);
  const floor = spawnFloor();
  const home = mkdtempSync(join(tmpdir(), "isoquad-bench-idle-window-"));
  let windowPid: number | undefined;
  try {
    await request(`http://127.0.0.1:${daemon.port}`, "POST", "/api/v1/connection", { host: simulator.host });
    const window = spawn(isoquad, [], {
      env: {
        ...display,
        XDG_DATA_HOME: join(home, "data"),
        XDG_CONFIG_HOME: join(home, "config"),
        XDG_CACHE_HOME: join(home, "cache"),
        GTK_USE_PORTAL: "0",
        G_MESSAGES_DEBUG: "isoquad",
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    windowPid = window.pid!;
    const output = new Output(window);
    await Promise.race([
      output.waitFor("stderr", /isoquad: whole view shown/),
      sleep(60_000).then(() => {
        throw new Error(`the window did not show its page:\n${output.last()}`);
      }),
    ]);
    // The page connects, opens its stream, reads and draws once; what follows is the idle state.
    await sleep(SETTLE_MS);
    // The daemon the shell starts finds the port taken and ends; only the window's own processes count.
    const windowPids = () => processTree(windowPid!).filter((pid) => commandOf(pid) !== "isoquad-daemon");
    const pidsBefore = windowPids();
    const before = look([...pidsBefore, daemon.pid, floor.pid]);
    await sleep(IDLE_SECONDS * 1000);
    const pidsAfter = [...new Set([...pidsBefore, ...windowPids()])];
    const after = look([...pidsAfter, daemon.pid, floor.pid]);
    const windowUsage = used(before, after, pidsAfter);
    const daemonUsage = used(before, after, [daemon.pid]);
    const floorUsage = used(before, after, [floor.pid]);
    keep(`${label} / window`, windowUsage);
    keep(`${label} / its daemon`, daemonUsage);
    keep("floor", floorUsage);
    console.log(`    ${describe(`${label}: the window's processes`, windowUsage)}`);
    if (VERBOSE) {
      for (const pid of pidsAfter) {
        console.log(`      ${commandOf(pid) || pid}: ${describe("", used(before, after, [pid])).trim()}`);
        for (const line of threadLines(used(before, after, [pid]))) console.log(line);
      }
    }
    console.log(`    ${describe(`${label}: its daemon, with the window's stream`, daemonUsage)}`);
    if (VERBOSE) for (const line of threadLines(daemonUsage)) console.log(line);
    console.log(`    ${describe("the floor", floorUsage)}`);
  } finally {
    if (windowPid) await stopTree(windowPid);
    floor.stop();
    await daemon.stop();
    daemon.remove();
    await simulator.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  }
}

const medianOf = (key: string, pick: (usage: Usage) => number) => median((results.get(key) ?? []).map(pick));

/** The median of the runs' ratios of this build's figure to the baseline's, each from the same run. */
function ratio(key: string, pick: (usage: Usage) => number): string {
  const ours = results.get(`this build / ${key}`) ?? [];
  const theirs = results.get(`baseline / ${key}`) ?? [];
  if (theirs.length !== ours.length) return "";
  const ratios = ours.map((usage, run) => pick(usage) / Math.max(pick(theirs[run]!), 1e-9));
  return median(ratios).toFixed(3);
}

function summary(keys: string[], goals: Map<string, number>): void {
  console.log(`  medians of ${RUNS} runs over ${IDLE_SECONDS} s:`);
  const header = `    ${"".padEnd(44)} ${"wakeups/s".padStart(10)} ${"CPU ms".padStart(9)}`;
  console.log(
    BASELINE
      ? `${header}   ${"baseline".padStart(9)} ${"CPU ms".padStart(9)}   CPU ratio  wakeup ratio`
      : header,
  );
  for (const key of keys) {
    let line = `    ${key.padEnd(44)} ${medianOf(`this build / ${key}`, perSecond).toFixed(2).padStart(10)} ${medianOf(
      `this build / ${key}`,
      (u) => u.cpuMs,
    )
      .toFixed(1)
      .padStart(9)}`;
    if (BASELINE)
      line +=
        `   ${medianOf(`baseline / ${key}`, perSecond).toFixed(2).padStart(9)} ${medianOf(
          `baseline / ${key}`,
          (u) => u.cpuMs,
        )
          .toFixed(1)
          .padStart(9)}` +
        `   ${ratio(key, (u) => u.cpuMs).padStart(9)}  ${ratio(key, perSecond).padStart(12)}`;
    const goal = goals.get(key);
    if (goal !== undefined)
      line += `   (goal: at most ${goal} wakeups/s${BASELINE ? ", CPU ratio at most 0.05" : ""})`;
    console.log(line);
  }
  console.log(
    `    ${"a process that only sleeps (the floor)".padEnd(44)} ${medianOf("floor", perSecond).toFixed(2).padStart(10)} ${medianOf(
      "floor",
      (u) => u.cpuMs,
    )
      .toFixed(1)
      .padStart(9)}`,
  );
}

if (PARTS.includes("d")) {
  console.log(
    `d. the daemon with no switcher, connected to isoquad-atem-sim and idle, and with network control and OSC on, ` +
      `${IDLE_SECONDS} s side by side${BASELINE ? ", this build's and the baseline's" : ""}; ${RUNS} runs`,
  );
  for (let run = 1; run <= RUNS; run++) await daemonRun(run);
  summary(SCENES, new Map(Object.entries(GOALS)));
  results.clear();
}

if (PARTS.includes("w")) {
  console.log(
    `w. the window connected and idle, following the event stream, for ${IDLE_SECONDS} s; ${RUNS} runs`,
  );
  const display = await startDisplay();
  try {
    const windows = builds.filter((entry) => existsSync(entry.window));
    for (let run = 1; run <= RUNS; run++) {
      console.log(`  run ${run}:`);
      // The order alternates, so that neither build comes always first.
      const order = run % 2 === 1 ? windows : [...windows].reverse();
      for (const entry of order) await windowRun(display.env, entry);
    }
  } finally {
    display.stop();
  }
  summary(["window", "its daemon"], new Map());
}
