/**
 * What following the switcher live costs, each figure against a reference measured in the same run:
 *   a. a second client of isoquad-atem-sim (atem-connection, as another panel on the switcher) moves a
 *      box 500 times; the time from its send to the `superSource` event at a stream client, and to
 *      the page's stage redrawn with the move's on-air outline in headless Chromium, against the
 *      round trip of the client's own change echoed back by the simulator;
 *   b. the frame pacing of a 10-second live recall at 50 Hz with 64 streams open (16 of them never
 *      reading) against the same recall with none;
 *   c. the CPU time of the real window's processes and of the daemon over 60 s, connected and idle,
 *      with the page following the event stream against the page polling (the daemon refuses it a
 *      stream when 64 are open, which the page takes as it takes a daemon without one).
 *
 * usage: node live-bench.mjs <page set folder> <e2e build folder>
 * ISOQUAD_BENCH_RUNS (default 3), ISOQUAD_BENCH_PARTS (default "abc"), ISOQUAD_BENCH_IDLE_SECONDS (default 60).
 */
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import atemConnection from "atem-connection";
import { DAEMON_PORT, PAGE_URL, servePageOnDevOrigin } from "../../e2e/browser/daemon";
import { openPage } from "../../e2e/browser/harness";
import { processTree } from "../../e2e/app/processes";
import { Output, startDisplay, stopTree } from "../startup/measure";
import { poseFromRecord, visibleRect, type BoxRecord } from "../../ui/editor/geometry";
import {
  clock,
  followEvents,
  holdStreams,
  median,
  quantile,
  request,
  sleep,
  startLoggingDaemon,
  startSwitcher,
  type Daemon,
} from "./peers";

const [pages, build] = process.argv.slice(2);
if (!pages || !build) {
  console.error("usage: live-bench <page set folder> <e2e build folder>");
  process.exit(2);
}
const RUNS = Number(process.env.ISOQUAD_BENCH_RUNS ?? 3);
const PARTS = process.env.ISOQUAD_BENCH_PARTS ?? "abc";
const IDLE_SECONDS = Number(process.env.ISOQUAD_BENCH_IDLE_SECONDS ?? 60);
// The browser suite's starters find the daemon (and the simulator beside it) in this build.
process.env.ISOQUAD_E2E_BUILD = build;
const ISOQUAD = join(build, "shell", "gtk", "isoquad");
const MOVES = 500;
/** Two frames at 50 Hz between moves, so that the daemon tells each one at once rather than the latest of two. */
const MOVE_SPACING_MS = 40;
const MAX_STREAMS = 64;

const ms = (value: number) => `${value.toFixed(3)} ms`;

/** A daemon on the page's port connected to a simulator of its own, at 50 Hz. */
async function connectedDaemon(): Promise<{
  daemon: Daemon;
  simulatorPort: number;
  stop: () => Promise<void>;
}> {
  const simulator = await startSwitcher();
  const daemon = await startLoggingDaemon();
  await request(daemon.baseUrl, "PUT", "/api/v1/settings", { frameRateHz: 50 });
  await request(daemon.baseUrl, "POST", "/api/v1/connection", { host: `127.0.0.1:${simulator.port}` });
  return {
    daemon,
    simulatorPort: simulator.port,
    stop: async () => {
      await daemon.stop();
      await simulator.stop();
    },
  };
}

async function onAirBox0(daemon: Daemon): Promise<BoxRecord> {
  const state = (await request(daemon.baseUrl, "GET", "/api/v1/state")) as {
    superSources: { boxes: BoxRecord[] }[];
  };
  return state.superSources[0]!.boxes[0]!;
}

/** The first moment at or after `from` (and within a second of it) at which `x` was seen. */
function firstSeen(seen: readonly [number, number][], x: number, from: number): number | undefined {
  return seen.find(([value, at]) => value === x && at >= from && at < from + 1000)?.[1];
}

/** Per move, in ms after its send. */
interface MoveFigures {
  /** Its own change echoed back to the sending client: the reference. */
  trip: number[];
  /** The `superSource` event telling it at a stream client. */
  event: number[];
  /** The event over the echo of the same move: what the daemon adds to the switcher's own report. */
  eventOver: number[];
  /** With the page: its stage redrawn with the move's outline, and that over the echo. */
  stage: number[];
  stageOver: number[];
  lost: number;
}

type StageHooks = {
  onAirRect: (i: number) => { left: number } | null;
  canvas: { on: (name: string, handler: () => void) => void };
};
type Probe = Window & { isoquadStage: StageHooks; __renders: [number, number | null][] };

/** A page that records when its stage draws box 1's outline, and where, on this process's clock. */
interface DrawingPage {
  renders: () => Promise<[number, number][]>;
  close: () => Promise<void>;
}

async function openDrawingPage(): Promise<DrawingPage> {
  const session = await openPage(`${PAGE_URL}/?test-hooks`);
  try {
    const { page } = session;
    await page.waitForFunction(() => (window as unknown as Probe).isoquadStage.onAirRect(0) !== null, null, {
      timeout: 15_000,
    });
    // The page's clock against this process's: the page reads its own in the middle of the shortest of
    // twenty round trips, so the offset is known to half of that trip.
    let offset = 0;
    let best = Infinity;
    for (let i = 0; i < 20; i++) {
      const before = clock();
      const inPage = await page.evaluate(() => performance.timeOrigin + performance.now());
      const after = clock();
      if (after - before < best) {
        best = after - before;
        offset = inPage - (before + after) / 2;
      }
    }
    console.log(`    the page's clock is known to ${ms(best / 2)}`);
    await page.evaluate(() => {
      const probe = window as unknown as Probe;
      probe.__renders = [];
      probe.isoquadStage.canvas.on("after:render", () => {
        const rect = probe.isoquadStage.onAirRect(0);
        probe.__renders.push([performance.timeOrigin + performance.now(), rect ? rect.left : null]);
      });
    });
    return {
      renders: async () => {
        if (session.errors.length > 0) throw new Error(`page errors: ${session.errors.join("; ")}`);
        const renders = await page.evaluate(() => (window as unknown as Probe).__renders);
        return renders.map(([at, left]): [number, number] => [
          left === null ? NaN : Math.round(left * 1e6),
          at - offset,
        ]);
      },
      close: () => session.close(),
    };
  } catch (error) {
    await session.close();
    throw error;
  }
}

/**
 * Part a, one run: 500 moves with a stream client only, then 500 more with the page drawing too. The
 * two are apart because on a machine with two cores the browser's drawing of each move takes the
 * processor from the daemon's threads and delays their events; the event's figure is the daemon's.
 */
async function moveRun(): Promise<{ alone: MoveFigures; withPage: MoveFigures }> {
  const { daemon, simulatorPort, stop } = await connectedDaemon();
  const pageServer = await servePageOnDevOrigin(pages);
  const panel = new atemConnection.Atem({ disableMultithreaded: true });
  panel.on("error", () => undefined);
  const echoes: [number, number][] = [];
  const events: [number, number][] = [];
  let closeStream = () => undefined as void;
  let drawing: DrawingPage | undefined;
  try {
    const connected = new Promise<void>((resolve) => panel.once("connected", () => resolve()));
    await panel.connect("127.0.0.1", simulatorPort);
    await connected;
    panel.on("receivedCommands", (commands) => {
      const at = clock();
      for (const command of commands) {
        if (
          command instanceof atemConnection.Commands.SuperSourceBoxParametersUpdateCommand &&
          command.ssrcId === 0 &&
          command.boxId === 0
        )
          echoes.push([command.properties.x, at]);
      }
    });
    closeStream = await followEvents(daemon.baseUrl, (event, at) => {
      if (event.name !== "superSource") return;
      const record = JSON.parse(event.data) as { id: number; boxes: BoxRecord[] };
      const box = record.boxes.find((entry) => entry.id === 0);
      if (record.id === 0 && box) events.push([box.x, at]);
    });
    const box = await onAirBox0(daemon);
    const leftOf = (x: number) => Math.round(visibleRect(poseFromRecord({ ...box, x }), 960, 540).left * 1e6);

    const moves = async (): Promise<[number, number][]> => {
      const sent: [number, number][] = [];
      for (let i = 0; i < MOVES; i++) {
        // Every move lands elsewhere than the one before; the same place comes back only 200 moves later.
        const x = -1500 + ((i * 37) % 200) * 15;
        const at = clock();
        void panel.setSuperSourceBoxSettings({ x }, 0, 0).catch(() => undefined);
        sent.push([x, at]);
        await sleep(MOVE_SPACING_MS);
      }
      await sleep(500);
      return sent;
    };
    const figures = (sent: [number, number][], renders?: [number, number][]): MoveFigures => {
      const result: MoveFigures = { trip: [], event: [], eventOver: [], stage: [], stageOver: [], lost: 0 };
      for (const [x, at] of sent) {
        const echo = firstSeen(echoes, x, at);
        const event = firstSeen(events, x, at);
        const drawn = renders ? firstSeen(renders, leftOf(x), at) : undefined;
        if (echo === undefined || event === undefined || (renders && drawn === undefined)) {
          result.lost++;
          continue;
        }
        result.trip.push(echo - at);
        result.event.push(event - at);
        result.eventOver.push(event - echo);
        if (drawn !== undefined) {
          result.stage.push(drawn - at);
          result.stageOver.push(drawn - echo);
        }
      }
      return result;
    };

    const alone = figures(await moves());
    drawing = await openDrawingPage();
    const withPage = figures(await moves(), await drawing.renders());
    console.log(
      `  run: ${alone.trip.length} + ${withPage.trip.length} moves (${alone.lost + withPage.lost} not seen by all)`,
    );
    return { alone, withPage };
  } finally {
    await drawing?.close();
    closeStream();
    await panel.disconnect().catch(() => undefined);
    await panel.destroy().catch(() => undefined);
    await pageServer.close();
    await stop();
  }
}

type Phase = "alone" | "withPage";
type Field = keyof Omit<MoveFigures, "lost">;

async function partA(): Promise<void> {
  console.log(
    `a. a second client moves box 1 ${MOVES} times ${MOVE_SPACING_MS} ms apart with a stream client, then ` +
      `${MOVES} times more with the page drawing too; ${RUNS} runs, medians of their figures`,
  );
  const runs: { alone: MoveFigures; withPage: MoveFigures }[] = [];
  for (let run = 0; run < RUNS; run++) runs.push(await moveRun());
  const pick = (phase: Phase, field: Field, q: number) =>
    median(runs.map((r) => quantile(r[phase][field], q)));
  const line = (label: string, phase: Phase, field: Field) => {
    const p99 = pick(phase, field, 0.99);
    console.log(
      `    ${label.padEnd(58)} median ${ms(pick(phase, field, 0.5))}  p99 ${ms(p99)}` +
        (field === "trip" ? "" : `  = ${(p99 / pick(phase, "trip", 0.99)).toFixed(2)} x the reference's p99`),
    );
  };
  console.log("  a stream client alone:");
  line("send -> its own change echoed by the simulator (reference)", "alone", "trip");
  line("send -> the event at the stream client", "alone", "event");
  console.log("  with the page in Chromium drawing each move:");
  line("send -> its own change echoed by the simulator (reference)", "withPage", "trip");
  line("send -> the event at the stream client", "withPage", "event");
  line("send -> the page's stage redrawn", "withPage", "stage");
  console.log(
    `  switcher report -> event at a client, over the same move's round trip: p99 ` +
      `${ms(pick("alone", "eventOver", 0.99))} (median ${ms(pick("alone", "eventOver", 0.5))}; goal <= 2 ms); ` +
      `with the page drawing alongside, p99 ${ms(pick("withPage", "eventOver", 0.99))}`,
  );
  console.log(
    `  switcher report -> stage redrawn, over the same move's round trip: p99 ` +
      `${ms(pick("withPage", "stageOver", 0.99))} (median ${ms(pick("withPage", "stageOver", 0.5))}; ` +
      `goal <= 20 ms, the next animation frame)`,
  );
}

/**
 * The intervals in ms between the frames of recall `number` as the daemon sent them, once its log has
 * them (the daemon writes a recall's frames when it ends).
 */
async function recallIntervals(daemon: Daemon, number: number): Promise<number[]> {
  for (let attempt = 0; attempt < 300; attempt++) {
    let sent: number[] = [];
    try {
      sent = readFileSync(daemon.frameLog, "utf8")
        .split("\n")
        .map((line) => line.split(" ").map(Number))
        .filter((fields) => fields.length === 4 && fields[0] === number)
        .map((fields) => fields[3]! / 1000);
    } catch {
      // Not written yet.
    }
    if (sent.length > 0) return sent.slice(1).map((value, index) => value - sent[index]!);
    await sleep(100);
  }
  throw new Error(`recall ${number} left no frames in the log`);
}

/** Part b: one 10-second recall at 50 Hz, with the streams `open` asks for. */
async function pacedRecall(daemon: Daemon, number: number, withStreams: boolean): Promise<number> {
  const closers: (() => void)[] = [];
  if (withStreams) {
    closers.push(await holdStreams(DAEMON_PORT, MAX_STREAMS - 16, true));
    closers.push(await holdStreams(DAEMON_PORT, 16, false));
  }
  try {
    const box = await onAirBox0(daemon);
    const boxes = [0, 1, 2, 3].map((id) => ({
      ...box,
      id,
      enabled: true,
      x: (number % 2 === 0 ? -1 : 1) * (1200 - id * 300),
      y: (id % 2 === 0 ? -1 : 1) * 400,
      size: 300 + id * 50,
    }));
    await request(daemon.baseUrl, "POST", "/api/v1/recalls", {
      live: true,
      superSource: { id: 0, boxes },
      motion: {
        masterDurationMs: 10_000,
        boxes: boxes.map((entry) => ({
          live: { id: entry.id },
          delayMs: 0,
          durationMs: 10_000,
          easing: "linear",
        })),
      },
    });
    const intervals = await recallIntervals(daemon, number);
    return quantile(intervals, 0.99);
  } finally {
    for (const close of closers) close();
    // The daemon notices a stream's client has gone at its next look, within a second, and only then
    // counts the stream out; the next recall's streams find room.
    await sleep(2500);
  }
}

async function partB(): Promise<void> {
  console.log(
    `b. a 10-second live recall at 50 Hz to isoquad-atem-sim, ${MAX_STREAMS} streams open (16 never reading) against none; ${RUNS} runs`,
  );
  const { daemon, stop } = await connectedDaemon();
  const without: number[] = [];
  const withStreams: number[] = [];
  const ratios: number[] = [];
  try {
    let number = 0;
    for (let run = 0; run < RUNS; run++) {
      // The order alternates, so that neither comes always first.
      const first = run % 2 === 0;
      const a = await pacedRecall(daemon, ++number, !first);
      const b = await pacedRecall(daemon, ++number, first);
      const [none, streams] = first ? [b, a] : [a, b];
      without.push(none);
      withStreams.push(streams);
      ratios.push(streams / none);
      console.log(
        `  run ${run + 1}: frame interval p99 ${ms(streams)} with the streams, ${ms(none)} without`,
      );
    }
  } finally {
    await stop();
  }
  console.log(
    `  frame interval p99: ${ms(median(withStreams))} with ${MAX_STREAMS} streams, ${ms(median(without))} without; ` +
      `ratio ${median(ratios).toFixed(4)} (goal <= 1.01)`,
  );
}

const TICK_MS = 1000 / Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());

/** CPU time (user and system) in ms used so far by each of `pids` still running. */
function cpuTimes(pids: readonly number[]): Map<number, number> {
  const times = new Map<number, number>();
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      times.set(pid, (Number(fields[11]) + Number(fields[12])) * TICK_MS);
    } catch {
      // Ended.
    }
  }
  return times;
}

function used(before: Map<number, number>, after: Map<number, number>): number {
  let total = 0;
  for (const [pid, time] of after) total += time - (before.get(pid) ?? 0);
  return total;
}

/** Part c: the window connected and idle for IDLE_SECONDS; answers the CPU ms of the window's processes and of the daemon. */
async function idleWindow(
  display: NodeJS.ProcessEnv,
  polling: boolean,
): Promise<{ window: number; daemon: number }> {
  const { daemon, stop } = await connectedDaemon();
  // Both ways the daemon holds 64 streams; polling, the page is refused the 65th.
  const closeStreams = await holdStreams(DAEMON_PORT, polling ? MAX_STREAMS : MAX_STREAMS - 1, true);
  const home = mkdtempSync(join(tmpdir(), "isoquad-bench-live-window-"));
  const window = spawn(ISOQUAD, [], {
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
  const output = new Output(window);
  try {
    await Promise.race([
      output.waitFor("stderr", /isoquad: whole view shown/),
      sleep(60_000).then(() => {
        throw new Error(`the window did not show its page:\n${output.last()}`);
      }),
    ]);
    // The page connects, reads and draws once; what follows is the idle state.
    await sleep(10_000);
    const windowPids = processTree(window.pid!);
    const beforeWindow = cpuTimes(windowPids);
    const beforeDaemon = cpuTimes([daemon.pid]);
    await sleep(IDLE_SECONDS * 1000);
    return {
      window: used(beforeWindow, cpuTimes(processTree(window.pid!))),
      daemon: used(beforeDaemon, cpuTimes([daemon.pid])),
    };
  } finally {
    await stopTree(window.pid!);
    closeStreams();
    await stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  }
}

async function partC(): Promise<void> {
  console.log(
    `c. the window connected and idle for ${IDLE_SECONDS} s, following the stream against polling; ${RUNS} runs`,
  );
  const display = await startDisplay();
  const stream: { window: number; daemon: number }[] = [];
  const polling: { window: number; daemon: number }[] = [];
  try {
    for (let run = 0; run < RUNS; run++) {
      const first = run % 2 === 0;
      const a = await idleWindow(display.env, !first);
      const b = await idleWindow(display.env, first);
      const [streamed, polled] = first ? [a, b] : [b, a];
      stream.push(streamed);
      polling.push(polled);
      console.log(
        `  run ${run + 1}: stream window ${ms(streamed.window)} daemon ${ms(streamed.daemon)}; ` +
          `polling window ${ms(polled.window)} daemon ${ms(polled.daemon)}`,
      );
    }
  } finally {
    display.stop();
  }
  const total = (entry: { window: number; daemon: number }) => entry.window + entry.daemon;
  const ratio = median(stream.map((entry, run) => total(entry) / total(polling[run]!)));
  console.log(
    `  CPU time over ${IDLE_SECONDS} s, window and daemon: stream ${ms(median(stream.map(total)))} ` +
      `(window ${ms(median(stream.map((e) => e.window)))}, daemon ${ms(median(stream.map((e) => e.daemon)))}), ` +
      `polling ${ms(median(polling.map(total)))} (window ${ms(median(polling.map((e) => e.window)))}, ` +
      `daemon ${ms(median(polling.map((e) => e.daemon)))})`,
  );
  const windowRatio = median(stream.map((entry, run) => entry.window / polling[run]!.window));
  const daemonRatio = median(stream.map((entry, run) => entry.daemon / polling[run]!.daemon));
  console.log(
    `  stream / polling: ${ratio.toFixed(3)} (goal <= 0.25); the window's processes alone ${windowRatio.toFixed(3)}, ` +
      `the daemon alone ${daemonRatio.toFixed(3)}`,
  );
}

if (PARTS.includes("a")) await partA();
if (PARTS.includes("b")) await partB();
if (PARTS.includes("c")) await partC();
