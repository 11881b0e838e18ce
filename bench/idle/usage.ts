// What a process costs while it waits, read from /proc without disturbing it: the processor time of each
// of its threads (schedstat, in nanoseconds, rather than the 10 ms ticks of stat) and how often each went
// to sleep of its own accord (voluntary context switches): a thread that sleeps until something is due
// and then wakes is counted once per wakeup.
import { readdirSync, readFileSync } from "node:fs";

export interface ThreadUsage {
  name: string;
  cpuNs: number;
  wakeups: number;
}

/** Every thread of `pid` still running, by thread id; empty once the process has ended. */
export function threadUsage(pid: number): Map<number, ThreadUsage> {
  const threads = new Map<number, ThreadUsage>();
  let tids: string[];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return threads;
  }
  for (const tid of tids) {
    try {
      const folder = `/proc/${pid}/task/${tid}`;
      const name = readFileSync(`${folder}/comm`, "utf8").trim();
      const cpuNs = Number(readFileSync(`${folder}/schedstat`, "utf8").split(" ")[0]);
      const wakeups = Number(
        /^voluntary_ctxt_switches:\s+(\d+)/m.exec(readFileSync(`${folder}/status`, "utf8"))?.[1],
      );
      threads.set(Number(tid), { name, cpuNs, wakeups });
    } catch {
      // Ended meanwhile.
    }
  }
  return threads;
}

export interface Usage {
  cpuMs: number;
  wakeups: number;
  /** By thread name: what the threads of that name took, and how many there were at the end. */
  byName: Map<string, { cpuMs: number; wakeups: number; threads: number }>;
  /** Threads that ended during the interval: what they took after the first look is not counted. */
  ended: number;
}

/** A look at several processes' threads at one moment. */
export type Look = Map<number, Map<number, ThreadUsage>>;

export function look(pids: readonly number[]): Look {
  return new Map(pids.map((pid) => [pid, threadUsage(pid)]));
}

/** What `pids` used between two looks, added up; a thread started meanwhile counts from its start. */
export function used(before: Look, after: Look, pids: readonly number[]): Usage {
  const usage: Usage = { cpuMs: 0, wakeups: 0, byName: new Map(), ended: 0 };
  for (const pid of pids) {
    const first = before.get(pid) ?? new Map<number, ThreadUsage>();
    const last = after.get(pid) ?? new Map<number, ThreadUsage>();
    for (const [tid, thread] of last) {
      const start = first.get(tid);
      const cpuMs = (thread.cpuNs - (start?.cpuNs ?? 0)) / 1e6;
      const wakeups = thread.wakeups - (start?.wakeups ?? 0);
      usage.cpuMs += cpuMs;
      usage.wakeups += wakeups;
      const named = usage.byName.get(thread.name) ?? { cpuMs: 0, wakeups: 0, threads: 0 };
      named.cpuMs += cpuMs;
      named.wakeups += wakeups;
      named.threads += 1;
      usage.byName.set(thread.name, named);
    }
    for (const tid of first.keys()) if (!last.has(tid)) usage.ended++;
  }
  return usage;
}
