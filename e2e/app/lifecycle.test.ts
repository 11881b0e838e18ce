import { copyFileSync, mkdirSync, existsSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { afterEach, describe, expect, it } from "vitest";
import {
  APP,
  appEnvironment,
  environOf,
  isAlive,
  killQuietly,
  makeFolders,
  makeUnsavedChange,
  removeFolder,
  RunningApp,
  startProcess,
  waitFor,
} from "./app";

let app: RunningApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

describe("start-up and exit", () => {
  it("launches the daemon with its two paths, and the daemon outlives approve_quit", async () => {
    // Spaces and non-ASCII letters in the data directory reach the daemon unchanged.
    const folders = makeFolders("isoquad app ü-");
    app = await RunningApp.launch({ folders });
    expect(existsSync(folders.appData)).toBe(true);
    let pids: number[] = [];
    await waitFor(() => (pids = app!.daemonPids()).length === 1, 10_000, "the daemon");
    const daemon = pids[0]!;
    const environment = environOf(daemon);
    expect(environment.get("ISOQUAD_DATA_DIR")).toBe(join(folders.appData, "presets"));
    expect(environment.get("ISOQUAD_SETTINGS_PATH")).toBe(join(folders.appData, "settings.json"));
    // The shell creates neither of them.
    expect(existsSync(join(folders.appData, "settings.json"))).toBe(false);

    await app.post("approve_quit");
    const exit = await app.exit;
    expect(exit.code).toBe(0);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    expect(isAlive(daemon)).toBe(true);
    killQuietly(daemon);
  });

  it("fails start-up with a diagnostic and a non-zero status without the daemon executable", async () => {
    const folders = makeFolders();
    const lonely = join(folders.root, "bin");
    mkdirSync(lonely);
    copyFileSync(APP, join(lonely, "isoquad"));
    const { exit } = startProcess(join(lonely, "isoquad"), [], appEnvironment(folders));
    const result = await exit;
    expect(result.code).not.toBe(0);
    expect(result.code).not.toBeNull();
    expect(result.stderr).toMatch(/daemon/);
    expect(result.stderr).toContain(join(lonely, "isoquad-daemon"));
    removeFolder(folders.root);
  });

  it("with no unsaved changes, the page approves a held-back close itself and the app exits with status 0", async () => {
    app = await RunningApp.launch();
    await app.watchEvents("native-close-requested");
    // Alt+F4 is the window manager's close request, like the title bar's close button.
    await app.keys("alt+F4");
    const exit = await app.exit;
    expect(exit.code).toBe(0);
  });

  it("holds a close back while the page withholds its approval, then lets the approved close pass", async () => {
    app = await RunningApp.launch();
    // An unsaved change keeps the page from approving: it asks the user instead and sends nothing.
    await makeUnsavedChange(app);
    await app.watchEvents("native-close-requested");
    await app.keys("alt+F4");
    expect(await app.waitForEvent("native-close-requested")).toEqual([null]);
    await app.driver.wait(
      async () => (await app!.driver.findElements(By.css(".close-prompt"))).length === 1,
      5000,
    );
    // The page closing its own window is a close request too.
    expect(await app.value("window.close")).toBeNull();
    await app.driver.wait(async () => (await app!.seenEvents()).length === 2, 5000);
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(app.child.exitCode).toBeNull();

    expect(await app.value("approve_close")).toBeNull();
    expect(await app.value("approve_close")).toBeNull();
    await app.keys("alt+F4");
    const exit = await app.exit;
    expect(exit.code).toBe(0);
  });

  it("answers approve_quit even while a close was refused", async () => {
    app = await RunningApp.launch();
    await makeUnsavedChange(app);
    await app.watchEvents("native-close-requested");
    await app.keys("alt+F4");
    await app.waitForEvent("native-close-requested");
    await app.post("approve_quit");
    expect((await app.exit).code).toBe(0);
  });
});
