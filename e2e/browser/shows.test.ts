// The close prompt and the show download of the page outside the shell, against the real
// isoquad-daemon. `?debug-dirty-prompt` shows the prompt at start-up, as a close request with
// unsaved changes does inside the shell.
import { readFileSync } from "node:fs";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { PAGE_URL, servePageOnDevOrigin, startDaemon, type Listening, type RunningDaemon } from "./daemon";
import { openPage, type Session } from "./harness";

let pageServer: Listening;
let daemon: RunningDaemon;
let session: Session;
let page: Page;

const box = (id: number, x: number) => ({
  id,
  enabled: id < 2,
  source: id + 1,
  x,
  y: 0,
  size: 500,
  cropTop: 0,
  cropRight: 0,
  cropBottom: 0,
  cropLeft: 0,
});

beforeAll(async () => {
  pageServer = await servePageOnDevOrigin();
  daemon = await startDaemon();
  const created = await fetch("http://127.0.0.1:8090/api/v1/presets", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      name: "Two-Up",
      superSource: { id: 0, boxes: [0, 1, 2, 3].map((id) => box(id, -800 + id * 100)) },
    }),
  });
  expect(created.status).toBe(201);
  session = await openPage(`${PAGE_URL}/?debug-dirty-prompt`);
  page = session.page;
});
afterAll(async () => {
  await session?.close();
  await daemon?.stop();
  daemon?.remove();
  await pageServer?.close();
});
beforeEach(async () => {
  await page.reload();
  await page.waitForSelector(".stage canvas");
  await page.locator(".preset-row").first().waitFor();
});
afterEach(() => {
  expect(session.errors).toEqual([]);
});

const prompt = () => page.getByRole("dialog", { name: "Save changes to this show?" });
const focusedText = () => page.evaluate(() => document.activeElement?.textContent ?? "");

describe("the close prompt in a browser", () => {
  it("opens at start-up with the keyboard on Save, keeps Tab inside, and Escape cancels", async () => {
    await expect.poll(() => prompt().isVisible()).toBe(true);
    expect(await page.locator(".close-prompt-backdrop").getAttribute("role")).toBe("presentation");
    expect(await prompt().locator("p").textContent()).toBe(
      "Your presets or connection settings have changed.",
    );
    expect(await prompt().locator(".close-prompt-actions button").allTextContents()).toEqual([
      "Save",
      "Don't Save",
      "Cancel",
    ]);
    expect(await focusedText()).toBe("Save");
    const order: string[] = [];
    for (let step = 0; step < 3; step++) {
      await page.keyboard.press("Tab");
      order.push(await focusedText());
    }
    expect(order).toEqual(["Don't Save", "Cancel", "Save"]);
    await page.keyboard.press("Shift+Tab");
    expect(await focusedText()).toBe("Cancel");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".close-prompt-backdrop").count()).toBe(0);
  });

  it.each(["Don't Save", "Cancel"])("%s only hides the prompt", async (name) => {
    await prompt().getByRole("button", { name, exact: true }).click();
    await expect.poll(() => page.locator(".close-prompt-backdrop").count()).toBe(0);
    expect(await page.locator(".error-panel").count()).toBe(0);
  });

  it("Save downloads the show with the daemon's presets and the connection fields, then hides", async () => {
    const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
    expect(download.suggestedFilename()).toBe("isoquad-show.isoquad");
    const text = readFileSync(await download.path(), "utf8");
    const show = JSON.parse(text) as {
      schemaVersion: number;
      settings: { frameRateHz: number; atemHost: string; superSourceId: number };
      presets: { name: string }[];
    };
    expect(show.schemaVersion).toBe(1);
    expect(show.settings).toEqual({ frameRateHz: 50, atemHost: "", superSourceId: 0 });
    expect(show.presets.map((preset) => preset.name)).toEqual(["Two-Up"]);
    expect(text.endsWith("}")).toBe(true);
    await expect.poll(() => page.locator(".close-prompt-backdrop").count()).toBe(0);
  });
});
