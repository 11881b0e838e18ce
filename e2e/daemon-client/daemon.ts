// Starts the real isoquad-daemon on a free loopback port with its own presets folder and
// settings file, and stops it again. The binary comes from ISOQUAD_DAEMON_BIN, which test.sh
// sets after building it; without it the tests fail rather than pass unseen.

import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";

const START_TIMEOUT_MS = 15_000;

export interface RunningDaemon {
  baseUrl: string;
  dataDir: string;
  settingsPath: string;
  stop(): Promise<void>;
}

export function daemonBinary(): string {
  const binary = process.env.ISOQUAD_DAEMON_BIN;
  if (binary === undefined || binary === "") {
    throw new Error("ISOQUAD_DAEMON_BIN is not set: point it at the built isoquad-daemon");
  }
  if (!existsSync(binary)) throw new Error(`ISOQUAD_DAEMON_BIN names ${binary}, which does not exist`);
  return binary;
}

/** A fresh folder for one daemon's presets and settings; remove it with `removeFolder`. */
export async function makeFolder(): Promise<string> {
  return mkdtemp(path.join(tmpdir(), "isoquad-daemon-client-"));
}

export async function removeFolder(folder: string): Promise<void> {
  await rm(folder, { recursive: true, force: true });
}

/** Starts the daemon on port 0 and reads the port it reports once it listens. */
export async function startDaemon(folder: string): Promise<RunningDaemon> {
  const dataDir = path.join(folder, "presets");
  const settingsPath = path.join(folder, "settings.json");
  const child = spawn(daemonBinary(), ["--port", "0"], {
    env: { ...process.env, ISOQUAD_DATA_DIR: dataDir, ISOQUAD_SETTINGS_PATH: settingsPath },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stderr?.on("data", (chunk: Buffer) => (output += chunk.toString()));
  const port = await new Promise<number>((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`isoquad-daemon did not report its port within ${START_TIMEOUT_MS} ms: ${output}`));
    }, START_TIMEOUT_MS);
    child.stdout?.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output);
      if (match !== null) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`isoquad-daemon exited (${code ?? signal}) before listening: ${output}`));
    });
  });
  const stop = async () => {
    await stopProcess(child);
    // A sanitizer build reports memory errors and undefined behaviour on standard error;
    // the requests of a test are what provoked them, so the test fails with the report.
    if (/AddressSanitizer|LeakSanitizer|runtime error:/.test(output)) {
      throw new Error(`isoquad-daemon reported a sanitizer error:\n${output}`);
    }
  };
  return { baseUrl: `http://127.0.0.1:${port}`, dataDir, settingsPath, stop };
}

async function stopProcess(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  child.kill("SIGTERM");
  const killTimer = setTimeout(() => child.kill("SIGKILL"), 10_000);
  await exited;
  clearTimeout(killTimer);
}
