/**
 * One program's start measured from outside: the moments its output shows, and the peak proportional
 * memory (PSS) of its whole process tree read from /proc while it starts and shortly after.
 */
import { spawn, type ChildProcess } from "node:child_process";
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { commandOf, processTree } from "../../e2e/app/processes";

/** How long the tree is sampled after the last moment, so the peak includes the page's work once it shows. */
const SETTLE_MS = 1500;
const TIMEOUT_MS = 60_000;

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export interface Pss {
  /** The whole process tree. */
  totalKb: number;
  /** The part of it that is isoquad-daemon (the shell starts it as its child). */
  daemonKb: number;
  /** The tree by program name, for ISOQUAD_BENCH_VERBOSE. */
  byCommand: Record<string, number>;
}

function treePss(root: number): Pss {
  const pss: Pss = { totalKb: 0, daemonKb: 0, byCommand: {} };
  for (const pid of processTree(root)) {
    try {
      const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      const kb = match ? Number(match[1]) : 0;
      const name = commandOf(pid);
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
export async function stopTree(root: number): Promise<void> {
  const pids = processTree(root).reverse();
  const daemons = pids.filter((pid) => commandOf(pid) === "isoquad-daemon");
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

/** One X display inside one session bus, with openbox so that "maximized" means the same for all. */
export async function startDisplay(): Promise<{ env: NodeJS.ProcessEnv; stop: () => void }> {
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

export function readIfExists(path: string): string {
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
export class Output {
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

  /** Everything the stream has carried so far. */
  all(stream: Stream): string {
    return this.text[stream];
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

export interface Sample {
  /** Milliseconds from the start to each moment, in the order asked. */
  moments: number[];
  pss: Pss;
  /** Both streams' whole text, kept only when asked for (the trace mode reads the page's lines in it). */
  output?: string;
}

/**
 * Starts a program, waits for each moment in turn, then samples the tree's PSS for a while after the
 * last one, so that the peak includes the work the page does once it shows.
 */
export async function measure(
  program: string,
  args: string[],
  env: NodeJS.ProcessEnv,
  moments: Array<(output: Output) => Promise<void>>,
  keepOutput = false,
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
    return {
      moments: times,
      pss: peak,
      ...(keepOutput ? { output: output.all("stdout") + output.all("stderr") } : {}),
    };
  } finally {
    clearTimeout(timer);
    clearInterval(sampler);
    child.removeAllListeners("exit");
    await stopTree(child.pid!);
  }
}
