// A show file keeps the SuperSource the editor designs, against the real isoquad-daemon and its
// simulated switcher (which has two SuperSources). Saving and opening a show go through the shell, so
// the page gets a stand-in for the shell's message handler here: its dialogs answer one path and its
// file access keeps the file in the test. The app suite drives the same commands in the real window.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { PAGE_URL, servePageOnDevOrigin, startDaemon, type Listening, type RunningDaemon } from "./daemon";
import { openPage, type Session } from "./harness";
import { superSource } from "../../ui/daemon/fixtures";

const DAEMON_URL = "http://127.0.0.1:8090";
const SHOW_PATH = "/shows/two-sources.isoquad";

let pageServer: Listening;
let daemon: RunningDaemon;
let session: Session;
let page: Page;
/** The stand-in shell's files, by path. */
const files = new Map<string, string>();

/** The shell's side of the commands a show needs; anything else is refused as the real grant would. */
function answer(cmd: string, args: Record<string, unknown>): unknown {
  switch (cmd) {
    case "dialog.save":
    case "dialog.open":
      return SHOW_PATH;
    case "fs.write_text_file":
      files.set(args.path as string, args.contents as string);
      return null;
    case "fs.read_text_file":
      if (!files.has(args.path as string)) throw new Error(`no file ${String(args.path)}`);
      return files.get(args.path as string);
    case "record_recent_file":
    case "get_most_recent_file":
      return null;
    default:
      throw new Error(`${cmd} is not answered by this stand-in`);
  }
}

// Put where the page looks for the shell before its script runs; events numbered as the shell does.
const STAND_IN_SHELL = `
  let listener = 0;
  window.webkit = { messageHandlers: { isoquad: { postMessage: async ({ cmd, args }) => {
    if (cmd === "event.listen") return ++listener;
    if (cmd === "event.unlisten") return null;
    const reply = await window.isoquadStandInShell(cmd, args);
    if ("error" in reply) throw reply.error;
    return reply.value;
  } } } };`;

async function createPreset(name: string, id: number): Promise<void> {
  const response = await fetch(`${DAEMON_URL}/api/v1/presets`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ name, superSource: { ...superSource(id * 400), id } }),
  });
  expect(response.status).toBe(201);
}

/** The SuperSource the daemon's settings remember; they leave the first one out. */
async function settingsSuperSource(): Promise<number> {
  const response = await fetch(`${DAEMON_URL}/api/v1/settings`);
  return ((await response.json()) as { superSourceId?: number }).superSourceId ?? 0;
}

beforeAll(async () => {
  pageServer = await servePageOnDevOrigin();
  daemon = await startDaemon();
  // A new preset goes to the front of the list: the one for SuperSource 1 is first.
  await createPreset("For SuperSource 2", 1);
  await createPreset("For SuperSource 1", 0);
  session = await openPage(PAGE_URL);
  page = session.page;
  await page.exposeFunction("isoquadStandInShell", (cmd: string, args: Record<string, unknown>) => {
    try {
      return { value: answer(cmd, args) };
    } catch (error) {
      return { error: (error as Error).message };
    }
  });
  await page.addInitScript(STAND_IN_SHELL);
  await page.reload();
  await page.waitForSelector(".stage canvas");
});
afterAll(async () => {
  await session?.close();
  await daemon?.stop();
  daemon?.remove();
  await pageServer?.close();
});
afterEach(() => {
  expect(session.errors).toEqual([]);
});

const choice = () => page.getByRole("combobox", { name: "SuperSource" });
const shellEvent = (name: string) =>
  page.evaluate((event) => {
    const dispatch = (window as unknown as Record<string, (event: string, payload: unknown) => void>)
      .__isoquadShellEvents__;
    dispatch!(event, null);
  }, name);

describe("a show file", () => {
  it("keeps SuperSource 2, and opening it chooses SuperSource 2 with its first preset", async () => {
    await expect.poll(() => page.locator(".preset-row").count()).toBe(2);
    await choice().selectOption({ label: "SuperSource 2" });
    await shellEvent("native-menu-save-show");
    await expect.poll(() => files.has(SHOW_PATH)).toBe(true);
    const show = JSON.parse(files.get(SHOW_PATH)!) as {
      schemaVersion: number;
      settings: object;
      presets: { name: string; superSource: { id: number } }[];
    };
    expect(show.schemaVersion).toBe(1);
    expect(show.settings).toEqual({ frameRateHz: 50, atemHost: "", superSourceId: 1 });
    expect(show.presets.map((preset) => [preset.name, preset.superSource.id])).toEqual([
      ["For SuperSource 1", 0],
      ["For SuperSource 2", 1],
    ]);

    // Another day: the page starts afresh on SuperSource 1, which the daemon then remembers.
    await page.reload();
    await page.waitForSelector(".stage canvas");
    await choice().selectOption({ label: "SuperSource 1" });
    await expect.poll(settingsSuperSource).toBe(0);

    await shellEvent("native-menu-open-show");
    await expect.poll(() => page.locator(".current-preset-name").textContent()).toBe("For SuperSource 2");
    expect(await choice().inputValue()).toBe("1");
    expect(await settingsSuperSource()).toBe(1);
    // The stage shows the preset's layout, meant for SuperSource 2, with nothing left to save.
    expect(await page.getByLabel("X value").inputValue()).toBe(String(400));
    expect(await page.locator(".preset-panel h2").textContent()).toBe("Presets");
    expect(await page.locator(".error-panel").count()).toBe(0);
  });
});
