// The SuperSource choice of the canvas toolbar against the real isoquad-daemon and isoquad-atem-sim
// replaying a switcher with two SuperSources and one with a single SuperSource.
import { readFileSync } from "node:fs";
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
import { openPage, type Session } from "./harness";
import { superSource } from "../../ui/daemon/fixtures";
import type { SuperSourceRecord } from "../../ui/editor/geometry";

const DAEMON_URL = `http://127.0.0.1:${DAEMON_PORT}`;
const TWO = "constellation-v8.2.3.data";
const ONE = "tvs-hd8-v9.0.data";

let pageServer: Listening;
let daemon: RunningDaemon;
let session: Session;
let page: Page;
let two: Awaited<ReturnType<typeof startSimulator>>;
let one: Awaited<ReturnType<typeof startSimulator>>;

beforeAll(async () => {
  pageServer = await servePageOnDevOrigin();
  daemon = await startDaemon();
  [two, one] = await Promise.all([startSimulator(TWO), startSimulator(ONE)]);
  session = await openPage(PAGE_URL);
  page = session.page;
});
afterAll(async () => {
  await session?.close();
  await Promise.all([two?.stop(), one?.stop()]);
  await daemon?.stop();
  daemon?.remove();
  await pageServer?.close();
});
afterEach(() => {
  expect(session.errors).toEqual([]);
});

const choice = () => page.getByRole("combobox", { name: "SuperSource" });
const errorText = () => page.locator(".error-panel p");
const rows = () => page.locator(".preset-row");

async function daemonGet<T>(path: string): Promise<T> {
  const response = await fetch(DAEMON_URL + path);
  expect(response.status).toBe(200);
  return (await response.json()) as T;
}

/** The daemon's SuperSources as the switcher holds them now. */
async function onAir(): Promise<SuperSourceRecord[]> {
  return (await daemonGet<{ superSources: SuperSourceRecord[] }>("/api/v1/state")).superSources;
}

/** Connects from the page and waits until the bar names the switcher at `host`. */
async function connectTo(host: string): Promise<void> {
  await page.locator("#atem-host").fill(host);
  await page.locator("#atem-host").press("Enter");
  await expect
    .poll(() => daemonGet<{ host?: string; connection: string }>("/api/v1/status"), { timeout: 15_000 })
    .toMatchObject({ host, connection: "connected" });
  const { productIdentifier } = await daemonGet<{ productIdentifier: string }>("/api/v1/status");
  await expect
    .poll(() => page.locator(".connection-status").textContent())
    .toBe(`Connected: ${productIdentifier}`);
}

describe("the SuperSource choice", () => {
  it("is offered while the switcher has two, in the toolbar's keyboard order, and not for one with one", async () => {
    // Before a connect the daemon answers for its simulated switcher, which has two.
    await expect.poll(() => page.locator(".connection-status").textContent()).toBe("Disconnected");
    await expect.poll(() => choice().count()).toBe(1);
    await connectTo(one.host);
    await expect.poll(() => choice().count()).toBe(0);

    await connectTo(two.host);
    await expect.poll(() => choice().count()).toBe(1);
    expect(await choice().locator("option").allTextContents()).toEqual(["SuperSource 1", "SuperSource 2"]);
    expect(await choice().inputValue()).toBe("0");
    // Tab from the On air switch before it reaches it, and it shows the focus ring of the other controls.
    const onAirSwitch = page.getByLabel("On air", { exact: true });
    await expect.poll(() => onAirSwitch.isEnabled()).toBe(true);
    await onAirSwitch.focus();
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => {
      const element = document.activeElement as HTMLElement;
      const style = getComputedStyle(element);
      return {
        name: element.getAttribute("aria-label"),
        outline: `${style.outlineStyle} ${style.outlineColor}`,
      };
    });
    expect(focused).toEqual({ name: "SuperSource", outline: "solid rgb(56, 189, 248)" });
  });

  it("applies to SuperSource 2 alone, and Update stores the preset for it", async () => {
    await connectTo(two.host);
    await choice().selectOption({ label: "SuperSource 2" });
    await page.getByRole("button", { name: "New", exact: true }).click();
    await expect.poll(() => page.locator(".current-preset-name").count()).toBe(1);
    // A size neither SuperSource holds, so the recall has something to do.
    await page.getByLabel("Size value").fill("321");
    await page.getByRole("button", { name: "Update preset" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Update preset" }).isDisabled()).toBe(true);

    const before = await onAir();
    expect(before.map((superSource) => superSource.id)).toEqual([0, 1]);
    await page.getByRole("button", { name: "Apply", exact: true }).click();
    await expect
      .poll(() => page.locator(".recall-summary").textContent())
      .toMatch(/^Live recall completed: /);

    const ids = await page.evaluate(async (url) => {
      const response = await fetch(`${url}/api/v1/presets`);
      return ((await response.json()) as { id: string }[]).map((entry) => entry.id);
    }, DAEMON_URL);
    const stored = await daemonGet<{ superSource: SuperSourceRecord }>(`/api/v1/presets/${ids[0]}`);
    expect(stored.superSource.id).toBe(1);
    expect(stored.superSource.boxes[0]?.size).toBe(321);
    expect(before[1]?.boxes).not.toEqual(stored.superSource.boxes);
    await expect
      .poll(async () => (await onAir())[1]?.boxes, { timeout: 10_000 })
      .toEqual(stored.superSource.boxes);
    expect((await onAir())[0]).toEqual(before[0]);
    expect(await errorText().count()).toBe(0);
  });

  it("loads a preset with its SuperSource, and a switcher without it says so", async () => {
    const layout = (id: number) => ({
      name: `For SuperSource ${id + 1}`,
      superSource: { ...superSource(), id },
    });
    for (const id of [0, 1]) {
      const response = await fetch(`${DAEMON_URL}/api/v1/presets`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(layout(id)),
      });
      expect(response.status).toBe(201);
    }
    await page.reload();
    await page.waitForSelector(".stage canvas");
    const load = (name: string) =>
      page
        .getByRole("button", { name: `Load ${name}` })
        .first()
        .click();
    await expect.poll(() => rows().count()).toBe(3);

    await load("For SuperSource 2");
    await expect.poll(() => choice().inputValue()).toBe("1");
    await load("For SuperSource 1");
    await expect.poll(() => choice().inputValue()).toBe("0");
    await load("For SuperSource 2");
    await expect.poll(() => choice().inputValue()).toBe("1");

    // On a switcher with one SuperSource the choice stays in sight while SuperSource 2 is chosen.
    await connectTo(one.host);
    const name = (await daemonGet<{ productIdentifier: string }>("/api/v1/status")).productIdentifier;
    await expect.poll(() => choice().inputValue()).toBe("1");
    for (const [button, message] of [
      ["Apply", `${name} has no SuperSource 2, so there is nothing to apply the layout to`],
      ["Capture", `${name} has no SuperSource 2, so there is no layout to capture`],
    ] as const) {
      await page.getByRole("button", { name: button, exact: true }).click();
      await expect.poll(() => errorText().textContent()).toBe(message);
    }
    await choice().selectOption({ label: "SuperSource 1" });
    await expect.poll(() => choice().count()).toBe(0);
  });

  it("is remembered in the daemon's settings and chosen again at start without a switcher", async () => {
    await connectTo(two.host);
    await choice().selectOption({ label: "SuperSource 2" });
    await expect
      .poll(
        () =>
          (JSON.parse(readFileSync(daemon.settingsPath, "utf8")) as { superSourceId?: number }).superSourceId,
      )
      .toBe(1);

    // The daemon starts again with its settings; the switcher it remembers is gone.
    await two.stop();
    await daemon.stop();
    daemon = await startDaemon(daemon.folder);
    await page.reload();
    await page.waitForSelector(".stage canvas");
    await expect.poll(() => page.locator(".connection-status").textContent()).not.toMatch(/^Connected/);
    await expect.poll(() => choice().inputValue()).toBe("1");
    expect(await errorText().count()).toBe(0);
  });
});
