// The browser's own CPU profile of part of a benchmark, for finding where its time goes: with
// ISOQUAD_BENCH_PROFILE naming a folder, each part wrapped in `profiled` is sampled every 50 µs in
// Chromium and written there as NAME.cpuprofile (it opens in Chromium's developer tools, Performance
// panel), with the sampled allocations as NAME.heapprofile (Memory panel), and the page's functions
// that took the most time under it are printed. Without it the part runs as it is. The figures of a
// profiled run are not the benchmark's: sampling costs time.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
  children?: number[];
}

interface CpuProfile {
  nodes: ProfileNode[];
  samples: number[];
  timeDeltas: number[];
}

const folder = process.env.ISOQUAD_BENCH_PROFILE;
const traceFolder = process.env.ISOQUAD_BENCH_TRACE;

export async function profiled<T>(
  context: BrowserContext,
  page: Page,
  name: string,
  work: () => Promise<T>,
): Promise<T> {
  if (traceFolder) return traced(context, page, name, work);
  if (!folder) return work();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 50 });
  await cdp.send("HeapProfiler.enable");
  // Garbage the collector has already taken counts too: that is what makes it run.
  await cdp.send("HeapProfiler.startSampling", {
    samplingInterval: 4096,
    includeObjectsCollectedByMajorGC: true,
    includeObjectsCollectedByMinorGC: true,
  });
  await cdp.send("Profiler.start");
  const result = await work();
  const { profile } = (await cdp.send("Profiler.stop")) as unknown as { profile: CpuProfile };
  const { profile: heap } = (await cdp.send("HeapProfiler.stopSampling")) as unknown as {
    profile: { head: HeapNode };
  };
  await cdp.detach();
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `${name}.cpuprofile`), JSON.stringify(profile));
  writeFileSync(join(folder, `${name}.heapprofile`), JSON.stringify(heap));
  console.log(`${name}: the page's functions by time spent in them and below them (ms)`);
  for (const [where, ms] of inclusiveTimes(profile).slice(0, 25)) {
    console.log(`  ${ms.toFixed(1).padStart(9)}  ${where}`);
  }
  console.log(`${name}: memory allocated, by the function that allocated it (KB, sampled)`);
  for (const [where, bytes] of allocations(heap.head).slice(0, 15)) {
    console.log(`  ${(bytes / 1024).toFixed(0).padStart(9)}  ${where}`);
  }
  return result;
}

interface HeapNode {
  callFrame: { functionName: string; url: string; lineNumber: number };
  selfSize: number;
  children: HeapNode[];
}

/** The bytes each function allocated itself, over the whole sampled tree. */
function allocations(head: HeapNode): [string, number][] {
  const totals = new Map<string, number>();
  const visit = (node: HeapNode): void => {
    const { functionName, url, lineNumber } = node.callFrame;
    const file = url ? url.slice(url.lastIndexOf("/") + 1) : "(browser)";
    const where = `${functionName || "(anonymous)"} ${file}:${lineNumber + 1}`;
    if (node.selfSize > 0) totals.set(where, (totals.get(where) ?? 0) + node.selfSize);
    for (const child of node.children) visit(child);
  };
  visit(head);
  return [...totals].sort((a, b) => b[1] - a[1]);
}

/** Each function of the page's own script with the sampled time spent in it and in what it called. */
function inclusiveTimes(profile: CpuProfile): [string, number][] {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map<number, number>();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const selfTime = new Map<number, number>();
  profile.samples.forEach((id, i) =>
    selfTime.set(id, (selfTime.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0)),
  );
  const totals = new Map<string, number>();
  for (const [id, micros] of selfTime) {
    // A function that recurses is counted once per sample.
    const seen = new Set<string>();
    for (let at: number | undefined = id; at !== undefined; at = parent.get(at)) {
      const { functionName, url, lineNumber } = (byId.get(at) as ProfileNode).callFrame;
      if (!url.includes("/assets/")) continue;
      const where = `${functionName || "(anonymous)"} ${url.slice(url.lastIndexOf("/") + 1)}:${lineNumber + 1}`;
      if (seen.has(where)) continue;
      seen.add(where);
      totals.set(where, (totals.get(where) ?? 0) + micros / 1000);
    }
  }
  return [...totals].sort((a, b) => b[1] - a[1]);
}

interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  tdur?: number;
  args?: { name?: string };
}

const TRACE_CATEGORIES = ["devtools.timeline", "disabled-by-default-v8.gc", "toplevel"];

/**
 * ISOQUAD_BENCH_TRACE: the part in the browser's trace instead (NAME.trace.json, which opens in the
 * Performance panel too). Each trace event has two durations: the time that passed, and the time
 * its thread ran. A frame or task that took far longer than its thread ran waited for a processor,
 * which on a small machine is often taken by the engine's own compiler threads, the compositor or
 * another program: the page's own work is the second figure.
 */
async function traced<T>(
  context: BrowserContext,
  page: Page,
  name: string,
  work: () => Promise<T>,
): Promise<T> {
  const browser = context.browser();
  if (!browser) throw new Error(`${name}: tracing needs the browser the page runs in`);
  mkdirSync(traceFolder as string, { recursive: true });
  await browser.startTracing(page, {
    path: join(traceFolder as string, `${name}.trace.json`),
    categories: TRACE_CATEGORIES,
  });
  const result = await work();
  const { traceEvents } = JSON.parse((await browser.stopTracing()).toString()) as {
    traceEvents: TraceEvent[];
  };
  const main = traceEvents.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  if (!main) throw new Error(`${name}: the trace has no renderer main thread`);
  const onMain = traceEvents.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X");
  const ms = (micros: number | undefined) => ((micros ?? 0) / 1000).toFixed(1);

  // The animation-frame callbacks of one frame, added up as the benchmarks' probes add them.
  const begins = onMain.filter((e) => e.name === "WebFrameWidgetImpl::BeginMainFrame");
  const frames = new Map<number, { wall: number; thread: number }>();
  for (const callback of onMain.filter((e) => e.name === "FireAnimationFrame")) {
    const frame = begins.find((b) => b.ts <= callback.ts && callback.ts <= b.ts + (b.dur ?? 0));
    const sum = frames.get(frame?.ts ?? callback.ts) ?? { wall: 0, thread: 0 };
    sum.wall += callback.dur ?? 0;
    sum.thread += callback.tdur ?? 0;
    frames.set(frame?.ts ?? callback.ts, sum);
  }
  const longest = [...frames.values()].sort((a, b) => b.wall - a.wall).slice(0, 5);
  const busiest = Math.max(0, ...[...frames.values()].map((f) => f.thread));
  console.log(
    `${name}: ${frames.size} animation frames; the longest (ms passed / ms its thread ran): ` +
      `${longest.map((f) => `${ms(f.wall)}/${ms(f.thread)}`).join(" ")}; most thread time in one frame ${ms(busiest)}`,
  );
  console.log(
    `${name}: the renderer main thread's longest tasks (ms passed / ran), with what took 0.2 ms or more`,
  );
  const tasks = onMain.filter((e) => e.name === "ThreadControllerImpl::RunTask");
  for (const task of tasks.sort((a, b) => (b.dur ?? 0) - (a.dur ?? 0)).slice(0, 8)) {
    const end = task.ts + (task.dur ?? 0);
    const inside = onMain
      .filter((e) => e !== task && e.ts >= task.ts && e.ts + (e.dur ?? 0) <= end && (e.dur ?? 0) >= 200)
      .map((e) => `${e.name} ${ms(e.dur)}/${ms(e.tdur)}`);
    console.log(`  ${ms(task.dur).padStart(5)} / ${ms(task.tdur).padStart(5)}  ${inside.join(", ")}`);
  }
  return result;
}
