// Shows, the unsaved-changes prompt, the update notice and a recall the daemon refuses in the real
// application window, with the daemon the shell launched on the test's own data folder.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { By, Key, until, type WebElement } from "selenium-webdriver";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  launchWithPageDaemon,
  makeFolders,
  PAGE_DAEMON_PORT,
  PAGE_DAEMON_TIMEOUT_MS,
  RunningApp,
  waitFor,
} from "./app";

const DAEMON = `http://127.0.0.1:${PAGE_DAEMON_PORT}/api/v1`;

let app: RunningApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

interface ShowFile {
  schemaVersion: number;
  settings: { frameRateHz: number; atemHost?: string };
  presets: { id: string; name: string; superSource: { boxes: { id: number; x: number; y: number }[] } }[];
}

function element(css: string): Promise<WebElement> {
  return app!.driver.wait(until.elementLocated(By.css(css)), 20_000, `no ${css}`);
}

function button(text: string): Promise<WebElement> {
  return app!.driver.wait(
    until.elementLocated(By.xpath(`//button[normalize-space()="${text}"]`)),
    20_000,
    `no button ${text}`,
  );
}

/** The element's text as written in the page (not as styled: headings are shown in upper case). */
async function textOf(css: string): Promise<string> {
  await element(css);
  return (await app!.driver.executeScript(
    "return document.querySelector(arguments[0]).textContent",
    css,
  )) as string;
}

async function waitForText(css: string, text: string): Promise<void> {
  await app!.driver.wait(
    async () =>
      (await app!.driver.executeScript(
        "const found = document.querySelector(arguments[0]); return found && found.textContent",
        css,
      )) === text,
    20_000,
    `${css} never read "${text}"`,
  );
}

async function count(css: string): Promise<number> {
  return (await app!.driver.findElements(By.css(css))).length;
}

function recentList(): string[] {
  return JSON.parse(readFileSync(join(app!.folders.appData, "recent-files.json"), "utf8")) as string[];
}

async function daemonJson<T>(path: string): Promise<T> {
  const response = await fetch(DAEMON + path);
  expect(response.status).toBe(200);
  return (await response.json()) as T;
}

/** Presses at a point of the 960 × 540 canvas and drags through `path`, as a mouse does. */
async function dragOnStage(from: [number, number], path: [number, number][]): Promise<void> {
  const canvas = await element(".stage canvas.upper-canvas");
  const rect = await canvas.getRect();
  const scale = rect.width / 960;
  // Offsets of W3C pointer actions count from the element's centre.
  const at = ([x, y]: [number, number]) => ({
    origin: canvas,
    x: Math.round((x - 480) * scale),
    y: Math.round((y - 270) * scale),
  });
  let actions = app!.driver.actions({ async: true }).move(at(from)).press();
  for (const point of path) actions = actions.move({ ...at(point), duration: 50 });
  await actions.release().perform();
}

describe("the road of one edit", () => {
  it(
    "drags box 2, updates and applies the preset, and Ctrl+S writes the edit into the show and the recent list",
    async () => {
      const folders = makeFolders();
      const showPath = join(folders.shows, "Road show.isoquad");
      app = await launchWithPageDaemon({ folders, dialogAnswers: [showPath] });

      await (await button("New")).click();
      await element(".preset-actions");
      await waitForText(".preset-panel h2", "Presets");
      // Box 2, switched on and put to the right of box 1 so that the stage can take hold of it alone.
      await (
        await app.driver.findElement(By.xpath('//div[@class="box-tabs"]/button[normalize-space()="2"]'))
      ).click();
      await (await element(".inspector .check-field input")).click();
      const xField = await element('input[aria-label="X value"]');
      await xField.clear();
      await xField.sendKeys("800");
      await app.driver.executeScript("document.activeElement && document.activeElement.blur()");

      // Box 2 now spans 528 to 912 across the canvas; its right part is clear of box 1.
      await dragOnStage(
        [850, 270],
        [
          [846, 274],
          [820, 300],
          [790, 330],
          [780, 340],
        ],
      );
      await waitForText(".preset-panel h2", "Presets *");

      await (await element('button[aria-label="Update preset"]')).click();
      await waitForText(".preset-panel h2", "Presets");
      const [summary] = await daemonJson<{ id: string }[]>("/presets");
      const stored = await daemonJson<ShowFile["presets"][number]>(`/presets/${summary!.id}`);
      const box2 = stored.superSource.boxes.find((box) => box.id === 1)!;
      // Dragged down and to the left of where the field put it.
      expect(box2.x).toBeLessThan(800);
      expect(box2.y).toBeLessThan(0);

      await (await element("button.apply-action")).click();
      await app.driver.wait(async () => (await count(".recall-summary")) === 1, 20_000, "no recall summary");

      await app.keys("ctrl+s");
      await waitFor(() => existsSync(showPath), 20_000, "the show file");
      const show = JSON.parse(readFileSync(showPath, "utf8")) as ShowFile;
      expect(show.schemaVersion).toBe(1);
      expect(show.presets.map((preset) => preset.id)).toEqual([summary!.id]);
      expect(show.presets[0]!.superSource).toEqual(stored.superSource);
      await waitFor(() => existsSync(join(folders.appData, "recent-files.json")), 10_000, "the recent list");
      expect(recentList()).toEqual([showPath]);
      expect(await count(".error-panel")).toBe(0);
    },
    PAGE_DAEMON_TIMEOUT_MS,
  );
});

describe("a capture the daemon refuses", () => {
  it(
    "puts the daemon's reason after its status in the error panel",
    async () => {
      app = await launchWithPageDaemon();
      const host = await element("#atem-host");
      await host.sendKeys("mock", Key.ENTER);
      await waitForText(".connection-status", "Connected: Mock ATEM");
      // The daemon turns to a switcher that does not answer (nothing listens on UDP port 9 here), so
      // it holds no SuperSource to capture, and Capture, still offered, gets its 409 and its reason
      // (which names the SuperSource by its id in the daemon's records, from 0).
      const answer = (await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         fetch(arguments[0] + "/connection", {
           method: "POST",
           headers: { "content-type": "application/json" },
           body: JSON.stringify({ host: "127.0.0.1:9" }),
         }).then((response) => done(response.status), (error) => done(String(error)));`,
        DAEMON,
      )) as number | string;
      expect(answer).toBe(503);
      await (await button("Capture")).click();
      await app.driver.wait(until.elementLocated(By.css(".error-panel p")), 20_000, "no error panel");
      expect(await textOf(".error-panel p")).toBe(
        "Daemon returned 409: the switcher has not reported SuperSource 0; is it connected?",
      );
    },
    PAGE_DAEMON_TIMEOUT_MS,
  );
});

describe("closing and quitting", () => {
  it(
    "asks before a close loses changes, keeps asking after a cancelled save, saves and exits with 0; the next start reopens the show",
    async () => {
      const folders = makeFolders();
      const showPath = join(folders.shows, "Closing show.isoquad");
      // The first save dialog is cancelled, the second answers the path.
      app = await launchWithPageDaemon({ folders, dialogAnswers: ["", showPath] });
      await (await button("New")).click();
      await element(".preset-actions");

      await app.keys("alt+F4");
      await waitForText("#close-prompt-title", "Save changes to this show?");
      expect(await textOf(".close-prompt p")).toBe("Your presets or connection settings have changed.");
      // The keyboard is in the prompt, on Save.
      expect(await app.driver.executeScript("return document.activeElement.textContent")).toBe("Save");
      await app.keys("Return");
      await new Promise((resolve) => setTimeout(resolve, 1000));
      expect(await count(".close-prompt")).toBe(1);
      expect(await count(".error-panel")).toBe(0);
      expect(existsSync(showPath)).toBe(false);
      expect(app.child.exitCode).toBeNull();

      await app.keys("Return");
      const exit = await app.exit;
      expect(exit.code).toBe(0);
      const saved = JSON.parse(readFileSync(showPath, "utf8")) as ShowFile;
      expect(saved.presets).toHaveLength(1);
      expect(recentList()).toEqual([showPath]);
      // The daemon outlives the application, as it does for a user.
      await app.close("keep", "keep");

      // What the next start shows must come from the file, not from the daemon's own store.
      saved.presets[0]!.name = "Reopened from the show";
      saved.settings = { frameRateHz: 25, atemHost: "10.20.30.40" };
      writeFileSync(showPath, JSON.stringify(saved, null, 2));
      app = await launchWithPageDaemon({ folders });
      await waitForText(".preset-row .preset-name-text", "Reopened from the show");
      await waitForText(".current-preset-name", "Reopened from the show");
      expect(await (await element("#atem-host")).getAttribute("value")).toBe("10.20.30.40");
      // Opening the show leaves nothing unsaved.
      expect(await textOf(".preset-panel h2")).toBe("Presets");
      expect(await count(".error-panel")).toBe(0);
    },
    PAGE_DAEMON_TIMEOUT_MS,
  );

  it("quits at once on Ctrl+Q without unsaved changes", async () => {
    app = await RunningApp.launch();
    await app.keys("ctrl+q");
    expect((await app.exit).code).toBe(0);
  });

  it("shows the validation message of an invalid most recent show at start-up", async () => {
    const folders = makeFolders();
    const showPath = join(folders.shows, "broken.isoquad");
    writeFileSync(showPath, JSON.stringify({ schemaVersion: 1, settings: { frameRateHz: 61 }, presets: [] }));
    mkdirSync(folders.appData, { recursive: true });
    writeFileSync(join(folders.appData, "recent-files.json"), JSON.stringify([showPath]));
    app = await RunningApp.launch({ folders });
    await waitForText(".error-panel p", "The show contains an invalid animation rate");
  });
});

describe("the update notice", () => {
  // The e2e build's update host (ISOQUAD_UPDATE_BASE_URL of the e2e preset).
  const DOWNLOAD_PAGE = "http://127.0.0.1:8091/isoquad";
  let feedVersion = "1.0.6";
  let feed: Server;
  beforeAll(async () => {
    feed = createServer((request, response) => {
      if (request.url !== "/isoquad/latest.json") return void response.writeHead(404).end();
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ version: feedVersion }));
    });
    // Another suite's feed may hold the port for a moment.
    await waitFor(
      () =>
        new Promise<boolean>((resolve) => {
          feed.once("error", () => resolve(false));
          feed.listen(8091, "127.0.0.1", () => resolve(true));
        }),
      60_000,
      "port 8091",
    );
  });
  afterAll(() => new Promise<void>((resolve) => feed.close(() => resolve())));

  it("announces a newer release at start-up, opens its download page, and answers an asked check", async () => {
    const folders = makeFolders();
    // A browser of the test's own, registered as the default handler for http in its XDG folders.
    const opened = join(folders.root, "opened.txt");
    const browser = join(folders.root, "fake-browser.sh");
    writeFileSync(browser, `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
    chmodSync(browser, 0o755);
    mkdirSync(join(folders.data, "applications"));
    writeFileSync(
      join(folders.data, "applications", "isoquad-test-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;\n`,
    );
    writeFileSync(
      join(folders.config, "mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=isoquad-test-browser.desktop\n",
    );
    feedVersion = "1.0.6";
    app = await RunningApp.launch({ folders });

    await waitForText(".update-panel p", "An update is available. Download Isoquad 1.0.6.");
    const panel = await element(".update-panel");
    expect(await panel.getAttribute("role")).toBe("status");
    expect(await panel.getAttribute("aria-live")).toBe("polite");
    await (await element(".update-link")).click();
    await waitFor(
      () => existsSync(opened) && readFileSync(opened, "utf8") === DOWNLOAD_PAGE,
      10_000,
      "the download page",
    );
    await (await element('button[aria-label="Dismiss update notice"]')).click();
    await app.driver.wait(async () => (await count(".update-panel")) === 0, 5000, "the panel stays");

    feedVersion = "1.0.5";
    // F10 opens the Isoquad menu; Down, Down pass About and reach "Check for updates". Menus open
    // asynchronously, so the keys go one at a time, and a sequence a slow machine outran is repeated.
    for (let attempt = 0; attempt < 3 && (await count(".update-panel")) === 0; attempt++) {
      await app.keys("Escape", "Escape", "Escape");
      for (const key of ["F10", "Down", "Down", "Return"]) {
        await app.keys(key);
        await new Promise((resolve) => setTimeout(resolve, 400));
      }
      await app.driver.wait(async () => (await count(".update-panel")) === 1, 3000).catch(() => undefined);
    }
    await waitForText(".update-panel p", "Isoquad 1.0.5 is up to date.");
    expect(await count(".update-link")).toBe(0);
  });
});
