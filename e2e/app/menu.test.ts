import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { afterEach, describe, expect, it } from "vitest";
import {
  launchWithPageDaemon,
  makeFolders,
  makeUnsavedChange,
  PAGE_DAEMON_TIMEOUT_MS,
  RunningApp,
  sleep,
} from "./app";

let app: RunningApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const MENU_EVENTS = [
  "native-menu-open-show",
  "native-menu-save-show",
  "native-menu-open-recent",
  "native-quit-requested",
  "native-menu-check-for-updates",
];

describe("the menu bar", () => {
  it("turns Ctrl+O, Ctrl+S and Ctrl+Q pressed on the page into events, and Ctrl+Q does not quit", async () => {
    // Both dialogs the page opens for Ctrl+O and Ctrl+S are cancelled.
    app = await RunningApp.launch({ dialogAnswers: ["", ""] });
    // With unsaved changes the page asks before approving the quit, so the shell's own part shows.
    await makeUnsavedChange(app);
    await app.watchEvents(...MENU_EVENTS);
    await app.keys("ctrl+o");
    expect(await app.waitForEvent("native-menu-open-show")).toEqual([null]);
    await app.keys("ctrl+s");
    expect(await app.waitForEvent("native-menu-save-show")).toEqual([null]);
    await app.keys("ctrl+q");
    expect(await app.waitForEvent("native-quit-requested")).toEqual([null]);
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(app.child.exitCode).toBeNull();
    // Each key press gave exactly one event.
    const names = (await app.seenEvents()).map(([name]) => name);
    expect(names).toEqual(["native-menu-open-show", "native-menu-save-show", "native-quit-requested"]);
  });

  it("offers a recorded file as the first Open Recent entry, which sends its exact path", async () => {
    const folders = makeFolders();
    const older = join(folders.shows, "older.isoquad");
    const path = join(folders.shows, "Spätshow mit Leerzeichen.isoquad");
    writeFileSync(older, "{}");
    writeFileSync(path, "{}");
    // The list takes only paths picked in a dialog during the run.
    app = await RunningApp.launch({ folders, dialogAnswers: [`${older}\t${path}`] });
    expect(await app.value("dialog.open", { multiple: true })).toEqual([older, path]);
    await app.watchEvents(...MENU_EVENTS);
    expect(await app.value("record_recent_file", { path: older })).toBeNull();
    expect(await app.value("record_recent_file", { path })).toBeNull();
    // F10 opens the menu bar; Right moves to File; Down, Down reach Open Recent; Right opens it
    // on its first entry. Menus open asynchronously, so the keys go one at a time, and a sequence
    // that a slow machine outran is tried again from a closed menu.
    let payloads: unknown[] = [];
    for (let attempt = 0; attempt < 3 && payloads.length === 0; attempt++) {
      await app.keys("Escape", "Escape", "Escape");
      for (const key of ["F10", "Right", "Down", "Down", "Right", "Return"]) {
        await app.keys(key);
        await new Promise((resolve) => setTimeout(resolve, 400));
      }
      payloads = await app.waitForEvent("native-menu-open-recent", 3000).catch(() => []);
    }
    expect(payloads).toEqual([path]);
    expect(await app.value("get_most_recent_file")).toBe(path);
  });

  it(
    "opens the Network Control dialog from the application menu, with what its daemon tells the window",
    async () => {
      // The page's daemon is the one the shell started, which answers network control only to the
      // window's secret: the shell reads it for the page when the dialog asks.
      app = await launchWithPageDaemon();
      // F10 opens the application menu; Down walks About, Check for updates and Network Control….
      let dialogs: unknown[] = [];
      for (let attempt = 0; attempt < 3 && dialogs.length === 0; attempt++) {
        await app.keys("Escape", "Escape", "Escape");
        for (const key of ["F10", "Down", "Down", "Down", "Return"]) {
          await app.keys(key);
          await sleep(400);
        }
        dialogs = await app.driver
          .wait(until.elementLocated(By.css(".network-dialog")), 3000)
          .then(() => app!.driver.findElements(By.css(".network-dialog")))
          .catch(() => []);
      }
      expect(dialogs).toHaveLength(1);
      const heading = await app.driver.findElement(By.css(".network-dialog h2")).getText();
      expect(heading.toLowerCase()).toBe("network control");
      expect(
        await app.driver.executeScript(
          "return document.querySelector('.network-dialog').contains(document.activeElement)",
        ),
      ).toBe(true);
      await app.driver.wait(until.elementLocated(By.css(".network-dialog [role='switch']")), 10_000);
      expect(await app.driver.findElement(By.css(".network-empty")).getText()).toBe("No access keys yet.");
      expect(await app.driver.findElements(By.css(".network-failure"))).toHaveLength(0);
      const secret = readFileSync(join(app.folders.appData, "window-secret"), "utf8").trim();
      expect(await app.value("daemon.get_window_secret")).toBe(secret);
    },
    PAGE_DAEMON_TIMEOUT_MS,
  );

  it("lets the page's Ctrl+Z undo the editor once, and inside a field undo the field's own typing", async () => {
    app = await RunningApp.launch();
    // A stand-in for the editor's window key listener: it takes Ctrl+Z outside fields and
    // suppresses the default, as the stage does.
    await app.driver.executeScript(`
      window.__editorUndos = 0;
      const field = document.createElement("input");
      field.id = "field";
      document.body.append(field);
      window.addEventListener("keydown", (event) => {
        if (event.target.closest && event.target.closest("input, select, textarea, button")) return;
        if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "z") {
          event.preventDefault();
          window.__editorUndos += 1;
        }
      });
      document.activeElement && document.activeElement.blur && document.activeElement.blur();`);
    await app.keys("ctrl+z");
    await app.driver.wait(
      async () => (await app!.driver.executeScript("return window.__editorUndos")) === 1,
      5000,
    );

    await app.driver.executeScript("document.getElementById('field').focus()");
    await app.type("abc");
    await app.keys("ctrl+a");
    await app.type("X");
    expect(await app.driver.executeScript("return document.getElementById('field').value")).toBe("X");
    await app.keys("ctrl+z");
    // One undo step: the replacement is undone, the earlier typing stays.
    await app.driver.wait(
      async () =>
        (await app!.driver.executeScript("return document.getElementById('field').value")) === "abc",
      5000,
    );
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(await app.driver.executeScript("return document.getElementById('field').value")).toBe("abc");
    expect(await app.driver.executeScript("return window.__editorUndos")).toBe(1);
  });
});
