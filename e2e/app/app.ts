// The real isoquad window for the app suite: started with --automation, attached through
// WebKitWebDriver and driven through its bridge, its keys and its page. The processes, ports and
// folders it uses come from processes.ts, which it passes on to the tests as well.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { writeFileSync } from "node:fs";
import { connect as connectSocket } from "node:net";
import { join } from "node:path";
import { promisify } from "node:util";
import { Builder, By, Capabilities, until, type WebDriver } from "selenium-webdriver";
import { inject } from "vitest";
import {
  type Exit,
  type Folders,
  daemonsWithDataDir,
  freePort,
  holdsAny,
  killQuietly,
  listeningSockets,
  makeFolders,
  removeFolder,
  sleep,
  startProcess,
} from "./processes";

export * from "./processes";

const run = promisify(execFile);

/** The daemon address the page uses; it cannot be told another one inside the shell. */
export const PAGE_DAEMON_PORT = 8090;
/** The tests with the daemon on the page's port may first wait for another suite to free it. */
export const PAGE_DAEMON_TIMEOUT_MS = 600_000;

const BUILD = process.env.ISOQUAD_E2E_BUILD ?? join(process.cwd(), "build", "e2e");
export const APP_DIR = join(BUILD, "shell", "gtk");
export const APP = join(APP_DIR, "isoquad");
export const WEBDRIVER = "/usr/bin/WebKitWebDriver";

/** The environment of the test display, the session bus and the given folders. */
export function appEnvironment(folders: Folders, extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  return {
    ...process.env,
    DISPLAY: inject("display"),
    DBUS_SESSION_BUS_ADDRESS: inject("sessionBus"),
    XAUTHORITY: inject("xauthority"),
    XDG_DATA_HOME: folders.data,
    XDG_CONFIG_HOME: folders.config,
    XDG_CACHE_HOME: folders.cache,
    GTK_USE_PORTAL: "0",
    ...extra,
  };
}

export type BridgeAnswer = { ok: true; value: unknown } | { ok: false; error: string };

/** The raw bridge as any script in the page reaches it: postMessage on the "isoquad" handler. */
const RAW_CALL = `
  const done = arguments[arguments.length - 1];
  window.webkit.messageHandlers.isoquad.postMessage({ cmd: arguments[0], args: arguments[1] }).then(
    (value) => done({ ok: true, value }),
    (reason) => done({ ok: false, error: reason instanceof Error ? reason.message : String(reason) }),
  );`;

/** Wraps the page's event dispatcher (or stands in for it) so the test sees every event delivered. */
const WATCH_EVENTS = `
  const name = "__isoquadShellEvents__";
  const original = window[name];
  window.__seenEvents = window.__seenEvents || [];
  Object.defineProperty(window, name, {
    configurable: true,
    value: (event, payload) => {
      window.__seenEvents.push([event, payload]);
      if (typeof original === "function") original(event, payload);
    },
  });`;

export interface LaunchOptions {
  folders?: Folders;
  /** Lines of the dialog answers file (ISOQUAD_TEST_DIALOG_ANSWERS); none means the real dialogs. */
  dialogAnswers?: string[];
  env?: Record<string, string>;
}

/** The running application with a WebDriver session on its main web view. */
export class RunningApp {
  private constructor(
    readonly folders: Folders,
    readonly child: ChildProcess,
    readonly exit: Promise<Exit>,
    readonly driver: WebDriver,
    private readonly webDriverProcess: ChildProcess,
    readonly env: NodeJS.ProcessEnv,
  ) {}

  /**
   * Starts isoquad with --automation and its inspector on a free port, then attaches WebKitWebDriver
   * to it, so that the test owns the application's process: its status, standard error and PID.
   */
  static async launch(options: LaunchOptions = {}): Promise<RunningApp> {
    const folders = options.folders ?? makeFolders();
    const extra: Record<string, string> = { ISOQUAD_DAEMON_PORT: String(await freePort()), ...options.env };
    if (options.dialogAnswers) {
      const answers = join(folders.root, "dialog-answers.txt");
      writeFileSync(answers, options.dialogAnswers.join("\n") + "\n");
      extra.ISOQUAD_TEST_DIALOG_ANSWERS = answers;
    }
    const inspectorPort = await freePort();
    const env = appEnvironment(folders, { ...extra, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` });
    const app = startProcess(APP, ["--automation"], env);
    // WebKitWebDriver waits forever on a target that is not listening yet.
    await waitForPort(inspectorPort, app.exit);
    const driverPort = await freePort();
    const webDriver = spawn(WEBDRIVER, [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
      env,
      stdio: "ignore",
    });
    const driver = await connect(driverPort, app.exit);
    const running = new RunningApp(folders, app.child, app.exit, driver, webDriver, env);
    await running.waitForPage();
    return running;
  }

  /**
   * Waits until the entry page has loaded and listens to the shell's events. The page posts its six
   * registrations together as it starts; an answered call behind them on the same bridge means the
   * shell has taken them all, so a key press from now on reaches the page's handlers.
   */
  async waitForPage(): Promise<void> {
    await this.driver.wait(
      async () =>
        (await this.driver.executeScript(
          `return document.readyState === 'complete' && !!window.webkit?.messageHandlers?.isoquad &&
             typeof window.__isoquadShellEvents__ === 'function'`,
        )) === true,
      30_000,
    );
    await this.value("app.get_name");
  }

  call(cmd: string, args: Record<string, unknown> = {}): Promise<BridgeAnswer> {
    return this.driver.executeAsyncScript(RAW_CALL, cmd, args) as Promise<BridgeAnswer>;
  }

  /**
   * Posts a call without waiting for its answer: for the calls that end the application, whose answer
   * the WebDriver session may not live to deliver.
   */
  async post(cmd: string, args: Record<string, unknown> = {}): Promise<void> {
    await this.driver.executeScript(
      `const [cmd, args] = arguments;
       setTimeout(() => window.webkit.messageHandlers.isoquad.postMessage({ cmd, args }).catch(() => {}), 200);`,
      cmd,
      args,
    );
  }

  /** Calls and expects success. */
  async value(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const answer = await this.call(cmd, args);
    if (!answer.ok) throw new Error(`${cmd} failed: ${answer.error}`);
    return answer.value;
  }

  /** Listens to the named events through the bridge and records what arrives. */
  async watchEvents(...events: string[]): Promise<void> {
    await this.driver.executeScript(WATCH_EVENTS);
    for (const event of events) await this.value("event.listen", { event });
  }

  async seenEvents(): Promise<Array<[string, unknown]>> {
    return (await this.driver.executeScript("return window.__seenEvents || []")) as Array<[string, unknown]>;
  }

  async waitForEvent(event: string, timeout = 10_000): Promise<unknown[]> {
    let payloads: unknown[] = [];
    await this.driver.wait(
      async () => {
        payloads = (await this.seenEvents()).filter(([name]) => name === event).map(([, payload]) => payload);
        return payloads.length > 0;
      },
      timeout,
      `no ${event} event`,
    );
    return payloads;
  }

  /** The X window of the main window (title "Isoquad"), for xdotool. */
  async windowId(): Promise<string> {
    const { stdout } = await run(
      "xdotool",
      ["search", "--pid", String(this.child.pid), "--name", "^Isoquad$"],
      {
        env: this.env,
      },
    );
    const ids = stdout.trim().split("\n").filter(Boolean);
    if (ids.length === 0) throw new Error("the main window is not mapped");
    return ids[ids.length - 1]!;
  }

  /** Real key presses into the main window. */
  async keys(...keys: string[]): Promise<void> {
    const window = await this.windowId();
    await run("xdotool", ["windowactivate", "--sync", window], { env: this.env }).catch(() => undefined);
    await run("xdotool", ["key", "--clearmodifiers", "--delay", "80", ...keys], { env: this.env });
  }

  async type(text: string): Promise<void> {
    await run("xdotool", ["type", "--delay", "40", text], { env: this.env });
  }

  /** PIDs of the daemons this test's application started (found by their data directory). */
  daemonPids(): number[] {
    return daemonsWithDataDir(join(this.folders.appData, "presets"));
  }

  /**
   * Ends everything the test started: the session, the application, the driver and the daemons (unless a
   * later run of the application is to find its daemon still running, as a user's would), and removes the
   * test's folders unless a later run still needs them.
   */
  async close(folders: "remove" | "keep" = "remove", daemons: "stop" | "keep" = "stop"): Promise<void> {
    await this.driver.quit().catch(() => undefined);
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGKILL");
    await this.exit;
    this.webDriverProcess.kill("SIGTERM");
    if (daemons === "stop") for (const pid of this.daemonPids()) killQuietly(pid);
    if (folders === "remove") removeFolder(this.folders.root);
  }
}

async function waitForPort(port: number, appExit: Promise<Exit>): Promise<void> {
  let exited: Exit | undefined;
  appExit.then((exit) => (exited = exit));
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    if (exited) throw new Error(`isoquad exited during start-up (${exited.code}): ${exited.stderr}`);
    const open = await new Promise<boolean>((resolve) => {
      const socket = connectSocket(port, "127.0.0.1");
      socket.once("connect", () => {
        socket.destroy();
        resolve(true);
      });
      socket.once("error", () => resolve(false));
    });
    if (open) return;
    await sleep(200);
  }
  throw new Error(`isoquad's inspector did not open port ${port}`);
}

async function connect(port: number, appExit: Promise<Exit>): Promise<WebDriver> {
  const deadline = Date.now() + 30_000;
  let lastError: unknown;
  let exited: Exit | undefined;
  appExit.then((exit) => (exited = exit));
  while (Date.now() < deadline) {
    if (exited) throw new Error(`isoquad exited during start-up (${exited.code}): ${exited.stderr}`);
    try {
      return await new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities(new Capabilities({ browserName: "Isoquad" }))
        .build();
    } catch (error) {
      lastError = error;
      await sleep(300);
    }
  }
  throw new Error(`cannot attach WebKitWebDriver: ${String(lastError)}`);
}

/**
 * Launches the application with its daemon on the page's port 8090, so that the page works with the
 * daemon the shell started on the test's own data folder. Other suites use that port too: the launch
 * waits until the port is free and is repeated until the daemon listening there is one with this test's
 * data folder (a daemon left running by an earlier run on the same folders counts, as it would for a
 * user). Give the calling test time for another suite to finish with the port (a few minutes).
 */
export async function launchWithPageDaemon(options: LaunchOptions = {}): Promise<RunningApp> {
  const folders = options.folders ?? makeFolders();
  const presets = join(folders.appData, "presets");
  const ours = () => {
    const sockets = listeningSockets(PAGE_DAEMON_PORT);
    return daemonsWithDataDir(presets).some((pid) => holdsAny(pid, sockets));
  };
  const deadline = Date.now() + 240_000;
  for (;;) {
    while (listeningSockets(PAGE_DAEMON_PORT).size > 0 && !ours()) {
      if (Date.now() > deadline) throw new Error(`port ${PAGE_DAEMON_PORT} stayed taken by another suite`);
      await sleep(500);
    }
    const app = await RunningApp.launch({
      ...options,
      folders,
      env: { ...options.env, ISOQUAD_DAEMON_PORT: String(PAGE_DAEMON_PORT) },
    });
    const settle = Date.now() + 10_000;
    while (Date.now() < settle && !ours()) await sleep(200);
    if (ours()) return app;
    // Another suite's daemon took the port between the wait and the launch.
    await app.close("keep");
    if (Date.now() > deadline) throw new Error(`the daemon never got port ${PAGE_DAEMON_PORT}`);
    await sleep(1000);
  }
}

/** Types an address into the page's IP address field as a user would: the show then has unsaved changes. */
export async function makeUnsavedChange(app: RunningApp): Promise<void> {
  const field = await app.driver.wait(until.elementLocated(By.id("atem-host")), 20_000);
  await field.sendKeys("10.0.0.9");
  await app.driver.executeScript("document.activeElement && document.activeElement.blur()");
}
