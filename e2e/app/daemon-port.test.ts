// What the application does with the daemon's port at start-up: the daemon outlives the application, so
// after an upgrade an older daemon still holds the port. The user's own older daemon is replaced; any
// other program is left alone and the page names it.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  buildHelper,
  freePort,
  PAGE_DAEMON_PORT,
  PAGE_DAEMON_TIMEOUT_MS,
  removeFolder,
  RunningApp,
  sleep,
  waitFor,
} from "./app";

let app: RunningApp | undefined;
let old: ChildProcess | undefined;
let scratch: string;
let oldDaemon: string;

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), "isoquad-old-daemon-"));
  mkdirSync(join(scratch, "bin"));
  oldDaemon = join(scratch, "bin", "isoquad-daemon");
  await buildHelper("old_daemon.cpp", oldDaemon);
});
afterEach(async () => {
  old?.kill("SIGKILL");
  old = undefined;
  await app?.close();
  app = undefined;
});
afterAll(() => removeFolder(scratch));

/** Starts the old daemon; `ended` settles with the signal that ends it. */
async function startOldDaemon(
  port: number,
  version: string,
): Promise<{ ended: Promise<NodeJS.Signals | null> }> {
  old = spawn(oldDaemon, [String(port), version], { stdio: ["ignore", "pipe", "ignore"] });
  let output = "";
  old.stdout!.on("data", (chunk: Buffer) => (output += chunk.toString()));
  const ended = new Promise<NodeJS.Signals | null>((resolve) =>
    old!.once("exit", (_code, signal) => resolve(signal)),
  );
  await waitFor(() => output.includes("listening"), 10_000, "the old daemon");
  return { ended };
}

async function statusOn(port: number): Promise<{ version?: string } | undefined> {
  try {
    return (await (await fetch(`http://127.0.0.1:${port}/api/v1/status`)).json()) as { version?: string };
  } catch {
    return undefined;
  }
}

describe("a daemon left on the port by an earlier install", () => {
  it.each([
    ["of an older version", "1.0.4"],
    ["from before daemons reported their version", "none"],
  ])(
    "is ended when it is the user's own daemon %s, and the application's daemon takes the port",
    async (_name, version) => {
      const port = await freePort();
      const { ended } = await startOldDaemon(port, version);
      app = await RunningApp.launch({ env: { ISOQUAD_DAEMON_PORT: String(port) } });
      expect(await ended).toBe("SIGTERM");
      await waitFor(
        async () => (await statusOn(port))?.version === "1.0.5",
        15_000,
        "the new daemon on the port",
      );
      expect(await app.value("get_daemon_port_notice")).toBeNull();
    },
  );

  it("is kept when it is of the application's own version", async () => {
    const port = await freePort();
    await startOldDaemon(port, "1.0.5");
    app = await RunningApp.launch({ env: { ISOQUAD_DAEMON_PORT: String(port) } });
    await sleep(500);
    expect(old!.exitCode).toBeNull();
    expect(old!.signalCode).toBeNull();
  });
});

describe("another program on the daemon's port", () => {
  let server: Server | undefined;
  afterEach(() => new Promise<void>((resolve) => (server ? server.close(() => resolve()) : resolve())));

  it(
    "is left alone, and the page says it holds the port",
    async () => {
      // This test process is the other program: a web server on the page's daemon address.
      const deadline = Date.now() + PAGE_DAEMON_TIMEOUT_MS - 60_000;
      for (;;) {
        const candidate = createServer((_request, response) =>
          response.writeHead(404).end("<html>Not Found</html>"),
        );
        const listening = await new Promise<boolean>((resolve) => {
          candidate.once("error", () => resolve(false));
          candidate.listen(PAGE_DAEMON_PORT, "127.0.0.1", () => resolve(true));
        });
        if (listening) {
          server = candidate;
          break;
        }
        if (Date.now() > deadline) throw new Error(`port ${PAGE_DAEMON_PORT} stayed taken by another suite`);
        await sleep(1000);
      }
      app = await RunningApp.launch({ env: { ISOQUAD_DAEMON_PORT: String(PAGE_DAEMON_PORT) } });
      const notice = (await app.value("get_daemon_port_notice")) as string;
      expect(notice).toBe(
        `Another program (node, process ${process.pid}) holds the daemon's port ${PAGE_DAEMON_PORT}, so Isoquad cannot reach its daemon`,
      );
      const running = app;
      await waitFor(
        async () =>
          (await running.driver.executeScript(
            "const panel = document.querySelector('.error-panel'); return panel ? panel.textContent : ''",
          )) !== "",
        10_000,
        "the error panel",
      );
      expect(
        await running.driver.executeScript("return document.querySelector('.error-panel').textContent"),
      ).toContain(notice);
      expect(server!.listening).toBe(true);
    },
    PAGE_DAEMON_TIMEOUT_MS,
  );
});
