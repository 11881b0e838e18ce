// The drag in the real window: isoquad (the e2e build) under Xvfb inside a session bus, with openbox,
// driven through WebKitWebDriver as the app suite drives it. WebDriver's pointer actions reach the web
// view as real pointer events; the probe is the one the Chromium run uses.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { connect, createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { Builder, Capabilities, Origin, type WebDriver } from "selenium-webdriver";
import { processTree } from "../../e2e/app/processes";
import {
  emptyResult,
  fixedWorkAfterFrames,
  gestureAt,
  instrument,
  leftCropHandle,
  record,
  recordFixedWork,
  resetProbe,
  stillRender,
  takeProbeAfterFrames,
  path,
  type DragName,
  type EngineResult,
  type StepTimes,
} from "./probe";

const WEBDRIVER = "/usr/bin/WebKitWebDriver";
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePort(): Promise<number> {
  return new Promise((resolve) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address() as AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

async function listening(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

async function until<T>(what: string, attempt: () => Promise<T | undefined>): Promise<T> {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const value = await attempt().catch(() => undefined);
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`${what} within 60 s`);
    await sleep(200);
  }
}

/** Kills a process we started with everything it started, quietly for those gone already. */
function stop(child: ChildProcess | undefined): void {
  if (!child?.pid) return;
  for (const pid of processTree(child.pid).reverse()) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
}

export async function runWebKit(isoquad: string, runs: number, steps: number): Promise<EngineResult> {
  const script =
    'echo "$DISPLAY"; echo "$DBUS_SESSION_BUS_ADDRESS"; echo "$XAUTHORITY"; openbox >/dev/null 2>&1 & exec sleep infinity';
  const display = spawn(
    "dbus-run-session",
    ["--", "xvfb-run", "-a", "-s", "-screen 0 1600x900x24", "bash", "-c", script],
    { stdio: ["ignore", "pipe", "ignore"], detached: true },
  );
  const home = mkdtempSync(join(tmpdir(), "isoquad-bench-drag-"));
  let app: ChildProcess | undefined;
  let webDriver: ChildProcess | undefined;
  let driver: WebDriver | undefined;
  try {
    const values: string[] = [];
    await new Promise<void>((resolve) =>
      createInterface({ input: display.stdout! }).on("line", (line) => {
        values.push(line);
        if (values.length === 3) resolve();
      }),
    );
    await sleep(500);
    const inspectorPort = await freePort();
    const env = {
      ...process.env,
      DISPLAY: values[0],
      DBUS_SESSION_BUS_ADDRESS: values[1],
      XAUTHORITY: values[2],
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      GTK_USE_PORTAL: "0",
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
      ISOQUAD_DAEMON_PORT: String(await freePort()),
    };
    app = spawn(isoquad, ["--automation"], { env, stdio: "ignore", detached: true });
    await until("isoquad's inspector port", async () =>
      (await listening(inspectorPort)) ? true : undefined,
    );
    const driverPort = await freePort();
    webDriver = spawn(WEBDRIVER, [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
      env,
      stdio: "ignore",
      detached: true,
    });
    driver = await until("a WebDriver session", () =>
      new Builder()
        .usingServer(`http://127.0.0.1:${driverPort}`)
        .withCapabilities(new Capabilities({ browserName: "Isoquad" }))
        .build(),
    );
    const session = driver;
    const result = emptyResult("WebKitGTK (isoquad's window under Xvfb)", steps);
    const call = <T>(fn: () => T | Promise<T>): Promise<T> =>
      session.executeAsyncScript(
        `const done = arguments[arguments.length - 1]; Promise.resolve((${fn.toString()})()).then(done);`,
      ) as Promise<T>;
    const open = async () => {
      await session.get("isoquad://localhost/index.html?test-hooks");
      await until("the stage", async () =>
        (await session.executeScript("return !!window.isoquadStage")) === true ? true : undefined,
      );
      await call(instrument);
    };
    const canvasBox = () =>
      session.executeScript(
        `const r = document.querySelector(".stage canvas.upper-canvas").getBoundingClientRect();
         return { x: r.left, y: r.top, width: r.width, height: r.height };`,
      ) as Promise<{ x: number; y: number; width: number; height: number }>;
    const drag = async (name: DragName): Promise<StepTimes[]> => {
      const gesture = gestureAt(name, await call(leftCropHandle));
      const box = await canvasBox();
      const at = (x: number, y: number) => ({
        origin: Origin.VIEWPORT,
        x: Math.round(box.x + (x * box.width) / 960),
        y: Math.round(box.y + (y * box.height) / 540),
      });
      await session.actions({ async: true }).move(at(gesture.from.x, gesture.from.y)).press().perform();
      await call(resetProbe);
      const times: StepTimes[] = [];
      for (const x of path(gesture.origin, gesture.swing, steps)) {
        await session.actions({ async: true }).move(at(x, gesture.y)).perform();
        times.push(await call(takeProbeAfterFrames));
      }
      await session.actions({ async: true }).release().perform();
      return times;
    };
    for (let run = 0; run < runs; run++) {
      await open();
      result.references.push(await call(stillRender));
      const work: number[] = [];
      for (let step = 0; step < steps; step++) work.push(await call(fixedWorkAfterFrames));
      recordFixedWork(result, work);
      record(result, "box move", await drag("box move"));
      record(result, "box move, again", await drag("box move"));
      await open();
      record(result, "crop handle", await drag("crop handle"));
      record(result, "crop handle, again", await drag("crop handle"));
    }
    return result;
  } finally {
    await driver?.quit().catch(() => undefined);
    stop(webDriver);
    stop(app);
    stop(display);
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  }
}
