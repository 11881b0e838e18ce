import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { createInterface } from "node:readline";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    display: string;
    sessionBus: string;
    xauthority: string;
  }
}

let session: ChildProcess | undefined;

/**
 * Starts one X display (xvfb-run) inside one session bus (dbus-run-session) with openbox as the
 * window manager, so that maximizing and focus behave as on a desktop. Without a session bus,
 * WebKit's sandbox may write /.flatpak-info at the machine's root and break every later WebKit run.
 */
export async function setup(project: TestProject): Promise<void> {
  if (existsSync("/.flatpak-info")) {
    throw new Error(
      "/.flatpak-info exists before the app suite: an earlier WebKit run without a session bus left it",
    );
  }
  const script =
    'echo "$DISPLAY"; echo "$DBUS_SESSION_BUS_ADDRESS"; echo "$XAUTHORITY"; openbox >/dev/null 2>&1 & exec sleep infinity';
  session = spawn(
    "dbus-run-session",
    ["--", "xvfb-run", "-a", "-s", "-screen 0 1600x900x24", "bash", "-c", script],
    { stdio: ["ignore", "pipe", "ignore"], detached: true },
  );
  const lines = createInterface({ input: session.stdout! });
  const values: string[] = [];
  await new Promise<void>((resolve, reject) => {
    session!.once("exit", (code) => reject(new Error(`the test display ended at once (status ${code})`)));
    lines.on("line", (line) => {
      values.push(line);
      if (values.length === 3) resolve();
    });
  });
  project.provide("display", values[0]!);
  project.provide("sessionBus", values[1]!);
  project.provide("xauthority", values[2]!);
  // Give openbox a moment to take the screen before the first window maps.
  await new Promise((resolve) => setTimeout(resolve, 500));
}

export async function teardown(): Promise<void> {
  if (session?.pid) {
    try {
      process.kill(-session.pid, "SIGTERM");
    } catch {
      // Already gone.
    }
  }
  // Every WebKit run of the suite had its session bus; none may have left the sandbox's marker behind.
  if (existsSync("/.flatpak-info")) {
    throw new Error("/.flatpak-info exists after the app suite");
  }
}
