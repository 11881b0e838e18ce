// The window shows its own page and nothing else: loads of other addresses are refused whoever starts
// them, files dropped from other programs never reach or replace the page, and a dropped show opens
// through the page like one chosen with Open Show.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { promisify } from "node:util";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  buildHelper,
  launchWithPageDaemon,
  makeFolders,
  PAGE_DAEMON_PORT,
  PAGE_DAEMON_TIMEOUT_MS,
  removeFolder,
  RunningApp,
  sleep,
  waitFor,
} from "./app";

const run = promisify(execFile);
const PAGE = "isoquad://localhost/index.html";

let app: RunningApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

describe("the window's own page", () => {
  it("refuses every other address, whoever starts the load, and the page still answers a close", async () => {
    app = await RunningApp.launch();
    await app.driver.manage().setTimeouts({ pageLoad: 5000, script: 5000 });
    // A load the window itself starts.
    await app.driver.get("file:///etc/hostname").catch(() => undefined);
    // Loads the page starts: a link, a script, a new window.
    for (const target of [
      "file:///etc/hostname",
      "data:text/html,<p>elsewhere</p>",
      "https://example.com/",
    ]) {
      await app.driver.executeScript("location.href = arguments[0]", target);
    }
    await app.driver.executeScript('window.open("https://example.com/", "_blank")');
    await sleep(1000);
    expect(await app.driver.getCurrentUrl()).toBe(PAGE);
    expect(await app.driver.getAllWindowHandles()).toHaveLength(1);
    expect(await app.driver.executeScript("return document.querySelector('.stage') !== null")).toBe(true);
    // The page's close listener is still there: with nothing unsaved it approves the close itself.
    await app.keys("alt+F4");
    expect((await app.exit).code).toBe(0);
  });
});

describe("files dropped from another program", () => {
  let scratch: string;
  let dragSource: string;
  let source: ChildProcess | undefined;

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), "isoquad-drag-"));
    dragSource = join(scratch, "drag-source");
    await buildHelper("drag_source.cpp", dragSource, ["gtk+-3.0"]);
  });
  afterEach(() => {
    source?.kill("SIGTERM");
    source = undefined;
  });
  afterAll(() => removeFolder(scratch));

  /** Drags `path` from the other program's window into the middle of the Isoquad window, as a mouse does. */
  async function dropOnWindow(running: RunningApp, path: string): Promise<void> {
    source = spawn(dragSource, [pathToFileURL(path).href], {
      env: running.env,
      stdio: ["ignore", "pipe", "ignore"],
    });
    let output = "";
    source.stdout!.on("data", (chunk: Buffer) => (output += chunk.toString()));
    await waitFor(() => output.includes("ready"), 10_000, "the drag source's window");
    const { stdout: found } = await run(
      "xdotool",
      ["search", "--sync", "--name", "isoquad-test-drag-source"],
      {
        env: running.env,
      },
    );
    const window = found.trim().split("\n")[0]!;
    await run("xdotool", ["windowmove", "--sync", window, "1400", "720"], { env: running.env });
    // Raised above the maximized window, which WebDriver's session keeps on top.
    await run("xdotool", ["windowactivate", "--sync", window], { env: running.env });
    await sleep(300);
    const { stdout: geometry } = await run("xdotool", ["getwindowgeometry", "--shell", window], {
      env: running.env,
    });
    const value = (key: string) =>
      Number(
        /^(\w+)=(\d+)$/m.exec(geometry.split("\n").find((line) => line.startsWith(`${key}=`)) ?? "")?.[2],
      );
    const [x, y] = [value("X") + 40, value("Y") + 30];
    const steps = [
      ["mousemove", String(x), String(y)],
      ["mousedown", "1"],
      ["mousemove", String(x - 20), String(y - 20)],
      ["mousemove", String(x - 200), String(y - 150)],
      ["mousemove", "900", "420"],
      ["mousemove", "800", "450"],
      ["mousemove", "802", "452"],
    ];
    for (const step of steps) {
      await run("xdotool", step, { env: running.env });
      await sleep(250);
    }
    await run("xdotool", ["mouseup", "1"], { env: running.env });
    await waitFor(() => output.includes("drag ended"), 10_000, "the end of the drag");
    // Its window goes, so the next drag is taken from the next program's window.
    source.kill("SIGTERM");
    source = undefined;
  }

  it(
    "opens a dropped show through the page and records it; any other file leaves a line in the error panel",
    async () => {
      const folders = makeFolders();
      const show = join(folders.shows, "Dropped show.isoquad");
      writeFileSync(show, JSON.stringify({ schemaVersion: 1, settings: { frameRateHz: 37 }, presets: [] }));
      const picture = join(folders.shows, "still.png");
      writeFileSync(picture, "not a show");
      app = await launchWithPageDaemon({ folders });
      const running = app;
      await running.driver.wait(
        async () =>
          (await running.driver.executeScript("return !!document.querySelector('.stage canvas')")) === true,
        20_000,
      );

      await dropOnWindow(running, picture);
      await waitFor(
        async () =>
          ((await running.driver.executeScript(
            "const panel = document.querySelector('.error-panel'); return panel ? panel.textContent : ''",
          )) as string) !== "",
        10_000,
        "the error panel",
      );
      expect(
        await running.driver.executeScript("return document.querySelector('.error-panel').textContent"),
      ).toContain("still.png is not an Isoquad show (.isoquad)");
      expect(await running.driver.getCurrentUrl()).toBe(PAGE);

      await dropOnWindow(running, show);
      await waitFor(
        async () => {
          const response = await fetch(`http://127.0.0.1:${PAGE_DAEMON_PORT}/api/v1/settings`);
          return ((await response.json()) as { frameRateHz: number }).frameRateHz === 37;
        },
        10_000,
        "the dropped show's settings",
      );
      // Opened as a chosen show is: it joins the recent list, which only takes files the user chose.
      await waitFor(
        () => {
          try {
            return (
              (
                JSON.parse(readFileSync(join(folders.appData, "recent-files.json"), "utf8")) as string[]
              )[0] === show
            );
          } catch {
            return false;
          }
        },
        10_000,
        "the recent list",
      );
      expect(await running.driver.getCurrentUrl()).toBe(PAGE);
    },
    PAGE_DAEMON_TIMEOUT_MS,
  );
});
