// What is on air, followed as it happens, against the real isoquad-daemon and isoquad-atem-sim, with
// a second protocol client (atem-connection) standing for another panel on the same switcher: the
// stage's on-air outline, Take live layout, and the preset list's live mark and recall progress when
// another client recalls.
import atemConnection from "atem-connection";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  DAEMON_PORT,
  PAGE_URL,
  servePageOnDevOrigin,
  startDaemon,
  startSimulator,
  type Listening,
  type RunningDaemon,
} from "./daemon";
import { openPage, stageHook, type Session } from "./harness";
import {
  poseFromRecord,
  visibleRect,
  type BoxRecord,
  type SuperSourceRecord,
} from "../../ui/editor/geometry";

const DAEMON_URL = `http://127.0.0.1:${DAEMON_PORT}`;

let pageServer: Listening;
let daemon: RunningDaemon;
let simulator: Awaited<ReturnType<typeof startSimulator>>;
let panel: InstanceType<typeof atemConnection.Atem>;
let session: Session;
let page: Page;

beforeAll(async () => {
  pageServer = await servePageOnDevOrigin();
  daemon = await startDaemon();
  simulator = await startSimulator("tvs-hd8-v9.0.data");
  panel = new atemConnection.Atem({ disableMultithreaded: true });
  panel.on("error", () => undefined);
  const connected = new Promise<void>((resolve) => panel.once("connected", () => resolve()));
  await panel.connect("127.0.0.1", Number(simulator.host.split(":")[1]));
  await connected;
  session = await openPage(`${PAGE_URL}/?test-hooks`);
  page = session.page;
  await page.locator("#atem-host").fill(simulator.host);
  await page.locator("#atem-host").press("Enter");
  await page.waitForFunction(
    () =>
      document.querySelector(".connection-status")?.textContent === "Connected: ATEM Television Studio HD8",
    null,
    { timeout: 15_000 },
  );
});
afterAll(async () => {
  await session?.close();
  await panel?.disconnect().catch(() => undefined);
  await panel?.destroy().catch(() => undefined);
  await simulator?.stop();
  await daemon?.stop();
  daemon?.remove();
  await pageServer?.close();
});
afterEach(() => {
  expect(session.errors).toEqual([]);
});

async function daemonGet<T>(path: string): Promise<T> {
  const response = await fetch(DAEMON_URL + path);
  expect(response.status).toBe(200);
  return (await response.json()) as T;
}

/** The switcher's SuperSource as it is on air now. */
async function onAir(): Promise<BoxRecord[]> {
  const state = await daemonGet<{ superSources: SuperSourceRecord[] }>("/api/v1/state");
  return state.superSources[0]!.boxes;
}

/** Where box `record` lies on the stage, to the hundredth of a pixel. */
function stageRect(record: BoxRecord) {
  const v = visibleRect(poseFromRecord(record), 960, 540);
  return [v.left, v.top, v.width, v.height].map((value) => Math.round(value * 100) / 100);
}

/** Where the stage draws box `i`'s outline of the layout on air, or null while it is hidden. */
async function outline(i: number) {
  const rect = await page.evaluate(
    (index) =>
      (
        window as unknown as {
          isoquadStage: {
            onAirRect: (i: number) => { left: number; top: number; width: number; height: number };
          };
        }
      ).isoquadStage.onAirRect(index),
    i,
  );
  return rect && [rect.left, rect.top, rect.width, rect.height].map((value) => Math.round(value * 100) / 100);
}

const editorPoses = () =>
  page.evaluate(() => (window as unknown as { isoquadStage: { poses: () => unknown } }).isoquadStage.poses());

describe("what is on air", () => {
  it("is outlined on the stage and follows a move made on another panel; On air hides it and is remembered", async () => {
    const [first] = await onAir();
    await expect.poll(() => outline(0)).toEqual(stageRect(first!));

    await panel.setSuperSourceBoxSettings({ x: 1000, y: -300, size: 400 }, 0, 0);
    await expect.poll(() => outline(0)).toEqual(stageRect({ ...first!, x: 1000, y: -300, size: 400 }));

    // The switch, from the keyboard: it hides the outline and the daemon's settings keep it off.
    const toggle = page.getByRole("checkbox", { name: "On air" });
    expect(await toggle.isChecked()).toBe(true);
    await toggle.focus();
    await page.keyboard.press("Space");
    await expect.poll(() => outline(0)).toBeNull();
    await expect
      .poll(() => daemonGet<{ onAirOutline?: boolean }>("/api/v1/settings"))
      .toMatchObject({
        onAirOutline: false,
      });
    await page.reload();
    await expect.poll(() => toggle.isEnabled()).toBe(true);
    expect(await toggle.isChecked()).toBe(false);
    expect(await outline(0)).toBeNull();
    await page.locator(".on-air-toggle").click();
    await expect.poll(() => outline(0)).toEqual(stageRect({ ...first!, x: 1000, y: -300, size: 400 }));
  });

  it("is taken into the editor by Take live layout as one edit that Undo takes back; Preview starts from it unread", async () => {
    await panel.setSuperSourceBoxSettings({ x: -1200, y: 500, size: 300 }, 1, 0);
    await expect.poll(async () => (await onAir())[1]).toMatchObject({ x: -1200, y: 500, size: 300 });
    const live = await onAir();
    const before = await editorPoses();
    const undoDepth = await stageHook(page, "undoDepth");

    await page.getByRole("button", { name: "Take live layout" }).click();
    await expect.poll(editorPoses).toEqual(live.map((record) => poseFromRecord(record)));
    expect(await stageHook(page, "undoDepth")).toBe(undoDepth + 1);
    expect(await page.locator(".preset-panel h2").textContent()).toBe("Presets *");

    // The stream told the layout on air: Preview reads no state of its own.
    const reads: string[] = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/api/v1/state")) reads.push(request.url());
    });
    const preview = page.getByRole("button", { name: "Preview" });
    await preview.click();
    await expect.poll(() => preview.isDisabled()).toBe(true);
    await expect.poll(() => preview.isEnabled()).toBe(true);
    expect(reads).toEqual([]);

    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(editorPoses).toEqual(before);
  });

  it("marks the preset another client recalls as live, with its progress in the connection bar until it ends", async () => {
    // A layout that is not on air, stored as a preset with a motion long enough to be seen.
    await page.getByLabel("X value").fill("-1400");
    await page.getByLabel("X value").press("Enter");
    await page.getByLabel("Preset transition duration").fill("1500");
    await page.getByLabel("Preset transition duration").press("Enter");
    await page.getByRole("button", { name: "New", exact: true }).click();
    await expect.poll(() => page.locator(".current-preset-name").count()).toBe(1);
    const name = (await page.locator(".current-preset-name").textContent()) ?? "";
    const row = page.locator(".preset-row", { hasText: name });
    expect(await row.getAttribute("class")).not.toContain("live-preset");
    const [preset] = await daemonGet<{ id: string; name: string }[]>("/api/v1/presets");
    expect(preset?.name).toBe(name);

    const recalled = fetch(`${DAEMON_URL}/api/v1/presets/${preset!.id}/recall`, { method: "POST" });
    await expect
      .poll(() => page.locator(".recall-progress-text").textContent())
      .toBe(`Going on air: ${name}`);
    expect(await page.getByRole("progressbar", { name: `Going on air: ${name}` }).count()).toBe(1);
    expect((await recalled).status).toBe(200);
    await expect.poll(() => row.getAttribute("class")).toContain("live-preset");
    await expect.poll(() => page.locator(".recall-progress").count()).toBe(0);
  });
});

describe("the page at rest", () => {
  it("runs no timer more than once a second while it follows the stream and nothing happens", async () => {
    // Every timer and animation-frame callback of the page from its first script on, counted by
    // where it was armed (the callback's text), as the page runs them.
    await session.context.addInitScript(() => {
      const runs: Record<string, number> = {};
      (window as unknown as { __timerRuns: Record<string, number> }).__timerRuns = runs;
      const counted = <A extends unknown[], R>(kind: string, callback: (...args: A) => R) => {
        const key = `${kind}: ${String(callback).slice(0, 160)}`;
        return (...args: A): R => {
          runs[key] = (runs[key] ?? 0) + 1;
          return callback(...args);
        };
      };
      const { setTimeout: timeout, setInterval: interval, requestAnimationFrame: frame } = window;
      window.setTimeout = ((callback: () => void, ms?: number, ...rest: unknown[]) =>
        timeout(counted("setTimeout", callback), ms, ...rest)) as typeof window.setTimeout;
      window.setInterval = ((callback: () => void, ms?: number, ...rest: unknown[]) =>
        interval(counted("setInterval", callback), ms, ...rest)) as typeof window.setInterval;
      window.requestAnimationFrame = (callback) => frame(counted("requestAnimationFrame", callback));
    });
    await page.reload();
    await page.waitForFunction(
      () =>
        document.querySelector(".connection-status")?.textContent === "Connected: ATEM Television Studio HD8",
      null,
      { timeout: 15_000 },
    );
    // The start-up's own one-off timers run out first.
    await page.waitForTimeout(2000);
    const runs = () =>
      page.evaluate(() => (window as unknown as { __timerRuns: Record<string, number> }).__timerRuns);
    const before = await runs();
    const SECONDS = 4;
    await page.waitForTimeout(SECONDS * 1000);
    const after = await runs();
    const often = Object.entries(after)
      .map(([key, count]) => [key, count - (before[key] ?? 0)] as const)
      .filter(([, count]) => count > SECONDS);
    expect(often).toEqual([]);
  });
});
