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

export async function profiled<T>(
  context: BrowserContext,
  page: Page,
  name: string,
  work: () => Promise<T>,
): Promise<T> {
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
