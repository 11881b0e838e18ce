/**
 * Cold start to a loaded page: isoquad against a minimal WebKitGTK window of our own serving the same
 * embedded page set on the same kind of scheme, and against Debian's Chromium in --app mode loading the
 * page set from a loopback HTTP server. Prints medians of the start times and of the peak proportional
 * memory (PSS) of each whole process tree, and their ratios against the two references.
 *
 * usage: node --experimental-websocket startup-bench.mjs <isoquad> <minimal window> <page folder>
 */
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";

const [isoquad, minimalWindow, pageFolder] = process.argv.slice(2);
if (!isoquad || !minimalWindow || !pageFolder) {
  console.error("usage: startup-bench <isoquad> <minimal window> <page folder>");
  process.exit(2);
}
const RUNS = Number(process.env.ISOQUAD_BENCH_RUNS ?? 5);
const SETTLE_MS = 1500;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePort(): Promise<number> {
  return new Promise((resolve) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address() as AddressInfo;
      server.close(() => resolve(port));
    });
  });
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

/** PSS in kB of a process tree; the daemon, a program of its own, is left out of the shell's tree. */
function treePss(root: number): number {
  let total = 0;
  for (const pid of descendants(root)) {
    if (command(pid) === "isoquad-daemon") continue;
    try {
      const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      total += match ? Number(match[1]) : 0;
    } catch {
      // Ended meanwhile.
    }
  }
  return total;
}

function stopTree(root: number): void {
  for (const pid of descendants(root).reverse()) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
}

interface Sample {
  startMs: number;
  pssKb: number;
}

/** Starts a program, waits for `ready`, then samples the tree's PSS until it has settled. */
async function measure(
  program: string,
  args: string[],
  env: NodeJS.ProcessEnv,
  ready: (child: ChildProcess) => Promise<void>,
): Promise<Sample> {
  const started = performance.now();
  const child = spawn(program, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let diagnostics = "";
  child.stderr!.on("data", (chunk: Buffer) => (diagnostics = (diagnostics + chunk.toString()).slice(-2000)));
  let peak = 0;
  const sampler = setInterval(() => (peak = Math.max(peak, treePss(child.pid!))), 100);
  try {
    await Promise.race([
      ready(child),
      sleep(60_000).then(() => {
        throw new Error(`${program} did not load the page within 60 s; its last output:\n${diagnostics}`);
      }),
    ]);
    const startMs = performance.now() - started;
    await sleep(SETTLE_MS);
    peak = Math.max(peak, treePss(child.pid!));
    return { startMs, pssKb: peak };
  } finally {
    clearInterval(sampler);
    stopTree(child.pid!);
  }
}

function stderrLine(pattern: RegExp): (child: ChildProcess) => Promise<void> {
  // Matched on the raw text: GLib's debug writer does not always end its line before the next write.
  return (child) =>
    new Promise((resolve) => {
      let text = "";
      child.stderr!.on("data", (chunk: Buffer) => {
        text += chunk.toString();
        if (pattern.test(text)) resolve();
      });
    });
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

  const results: Record<string, Sample[]> = { isoquad: [], minimal: [], chromium: [] };
  try {
    for (let run = 0; run < RUNS; run++) {
      const home = mkdtempSync(join(tmpdir(), "isoquad-bench-startup-"));
      const env = {
        ...display.env,
        XDG_DATA_HOME: join(home, "data"),
        XDG_CONFIG_HOME: join(home, "config"),
        XDG_CACHE_HOME: join(home, "cache"),
        GTK_USE_PORTAL: "0",
      };
      // Interleaved, so that a slow moment of the shared machine falls on all three alike.
      results.isoquad!.push(
        await measure(
          isoquad!,
          [],
          { ...env, G_MESSAGES_DEBUG: "isoquad", ISOQUAD_DAEMON_PORT: String(await freePort()) },
          stderrLine(/page loaded: isoquad:\/\/localhost\//),
        ),
      );
      results.minimal!.push(await measure(minimalWindow!, [], env, stderrLine(/page loaded\n/)));
      const debugPort = await freePort();
      results.chromium!.push(
        await measure(
          "/usr/bin/chromium",
          [
            `--app=http://127.0.0.1:${httpPort}/index.html`,
            `--user-data-dir=${join(home, "chromium")}`,
            `--remote-debugging-port=${debugPort}`,
            "--no-first-run",
            "--no-default-browser-check",
            "--start-maximized",
          ],
          env,
          () => chromiumReady(debugPort),
        ),
      );
      rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    }
  } finally {
    server.close();
    display.stop();
  }

  const median = (values: number[]) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)]!;
  };
  const start = Object.fromEntries(
    Object.entries(results).map(([name, samples]) => [name, median(samples.map((s) => s.startMs))]),
  );
  const pss = Object.fromEntries(
    Object.entries(results).map(([name, samples]) => [name, median(samples.map((s) => s.pssKb))]),
  );
  console.log(`start-up to a loaded page, median of ${RUNS} runs (machine shared, interleaved runs)`);
  for (const name of Object.keys(results)) {
    console.log(
      `  ${name.padEnd(9)} start ${start[name]!.toFixed(0).padStart(6)} ms   peak PSS ${(pss[name]! / 1024).toFixed(1).padStart(7)} MiB`,
    );
  }
  console.log(
    `isoquad / minimal window: start ${(start.isoquad! / start.minimal!).toFixed(3)}  (goal <= 1.05)`,
  );
  console.log(
    `isoquad / Chromium --app: start ${(start.isoquad! / start.chromium!).toFixed(3)}  (goal < 0.8)`,
  );
  console.log(`isoquad / Chromium --app: PSS   ${(pss.isoquad! / pss.chromium!).toFixed(3)}  (goal < 0.8)`);
}

await main();
