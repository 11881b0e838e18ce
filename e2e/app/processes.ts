// The processes, ports and folders of the app suite's tests, read from /proc and the network
// tables, and the build of its small helper programs: nothing here knows the application's window
// or its page.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The per-test folders: the XDG homes of the application and a scratch folder for show files. */
export interface Folders {
  root: string;
  data: string;
  config: string;
  cache: string;
  shows: string;
  /** The application's data directory, $XDG_DATA_HOME/com.isoquad.desktop. */
  appData: string;
}

export function makeFolders(name = "isoquad-app-"): Folders {
  const root = mkdtempSync(join(tmpdir(), name));
  const folders = {
    root,
    data: join(root, "data"),
    config: join(root, "config"),
    cache: join(root, "cache"),
    shows: join(root, "shows"),
    appData: join(root, "data", "com.isoquad.desktop"),
  };
  for (const folder of [folders.data, folders.config, folders.cache, folders.shows]) mkdirSync(folder);
  return folders;
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => resolve(typeof address === "object" && address ? address.port : 0));
    });
  });
}

export interface Exit {
  code: number | null;
  signal: NodeJS.Signals | null;
  stderr: string;
}

/** Starts a program and collects its standard error and exit. */
export function startProcess(
  program: string,
  args: string[],
  env: NodeJS.ProcessEnv,
): { child: ChildProcess; exit: Promise<Exit> } {
  const child = spawn(program, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr!.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
  const exit = new Promise<Exit>((resolve) => {
    child.once("exit", (code, signal) => {
      // Let the last of standard error arrive.
      setTimeout(() => resolve({ code, signal, stderr }), 50);
    });
  });
  return { child, exit };
}

/** Removes a test's folder; the web process may still be finishing its cache writes. */
export function removeFolder(folder: string): void {
  try {
    rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {
    // A cache file written after the last retry is left to the system's temporary-file cleaning.
  }
}

export function environOf(pid: number): Map<string, string> {
  const variables = new Map<string, string>();
  for (const entry of readFileSync(`/proc/${pid}/environ`, "utf8").split("\0")) {
    const equals = entry.indexOf("=");
    if (equals > 0) variables.set(entry.slice(0, equals), entry.slice(equals + 1));
  }
  return variables;
}

/** `root` and every process below it, parents before their children. */
export function processTree(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // Ended meanwhile.
    }
  }
  const found = [root];
  for (let index = 0; index < found.length; index++) found.push(...(children.get(found[index]!) ?? []));
  return found;
}

/** A process's command name; "" once it has ended. */
export function commandOf(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

export function daemonsWithDataDir(presetsDir: string): number[] {
  const pids: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0]!.endsWith("isoquad-daemon")) continue;
      if (readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[2] === "Z") continue;
      if (environOf(pid).get("ISOQUAD_DATA_DIR") === presetsDir) pids.push(pid);
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return pids;
}

export function isAlive(pid: number): boolean {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[2] !== "Z";
  } catch {
    return false;
  }
}

export function killQuietly(pid: number): void {
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    // Already gone.
  }
}

export async function waitFor(check: () => boolean | Promise<boolean>, timeout = 10_000, what = "condition") {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await check()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

/**
 * Builds one of the suite's small helper programs, a C++ file in this folder, into `output`, with the
 * compiler and linker flags of the given pkg-config packages.
 */
export async function buildHelper(source: string, output: string, packages: string[] = []): Promise<void> {
  const flags =
    packages.length > 0 ? (await run("pkg-config", ["--cflags", "--libs", ...packages])).stdout : "";
  const program = fileURLToPath(new URL(source, import.meta.url));
  await run("c++", [
    "-std=c++20",
    "-o",
    output,
    program,
    ...flags.split(/\s+/).filter((flag) => flag !== ""),
  ]);
}

/** The sockets listening on a TCP port, named as a process's descriptors link to them ("socket:[inode]"). */
export function listeningSockets(port: number): Set<string> {
  const portHex = port.toString(16).toUpperCase().padStart(4, "0");
  const sockets = new Set<string>();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try {
      text = readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      // local address, remote address, state (0A is LISTEN), ..., inode in the tenth column
      const fields = line.trim().split(/\s+/);
      if (fields.length > 9 && fields[1]!.endsWith(`:${portHex}`) && fields[3] === "0A") {
        sockets.add(`socket:[${fields[9]}]`);
      }
    }
  }
  return sockets;
}

export function holdsAny(pid: number, sockets: Set<string>): boolean {
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return sockets.has(readlinkSync(`/proc/${pid}/fd/${fd}`));
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}
