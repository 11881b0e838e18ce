// The page without a daemon (the offline store in local storage), and against a stand-in on the
// daemon's port for answers the real daemon never gives.
import { createConnection } from "node:net";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  DAEMON_PORT,
  PAGE_URL,
  servePageOnDevOrigin,
  stubDaemon,
  type Listening,
  type StubAnswer,
} from "./daemon";
import { openPage, visibleRect, type Session } from "./harness";

let pageServer: Listening;
let session: Session;
let page: Page;

function portInUse(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = createConnection({ port, host: "127.0.0.1" });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

beforeAll(async () => {
  if (await portInUse(DAEMON_PORT)) throw new Error(`something already listens on ${DAEMON_PORT}`);
  pageServer = await servePageOnDevOrigin();
  session = await openPage(`${PAGE_URL}/?test-hooks`);
  page = session.page;
});
afterAll(async () => {
  await session?.close();
  await pageServer?.close();
});
afterEach(() => {
  expect(session.errors).toEqual([]);
});

const rows = () => page.locator(".preset-row");
const names = () => page.locator(".preset-name-text").allTextContents();
const errorText = () => page.locator(".error-panel p").textContent();

describe("without a daemon", () => {
  it("starts disconnected with the default rate and the settings load failure", async () => {
    await expect
      .poll(() => errorText())
      .toMatch(/^Cannot reach the Isoquad daemon at http:\/\/127\.0\.0\.1:8090/);
    expect(await page.locator(".connection-status").textContent()).toBe("Disconnected");
    expect(
      await page.locator(".connection-indicator").evaluate((dot) => getComputedStyle(dot).backgroundColor),
    ).toBe("rgb(239, 115, 115)");
    expect(await page.getByLabel("Animation frame rate").inputValue()).toBe("50");
    const options = await page.getByLabel("Source", { exact: true }).locator("option").count();
    expect(options).toBe(21);
    await page.getByRole("button", { name: "Dismiss error" }).click();
  });

  it("shows the transport's message for Preview and Capture, leaving the stage as it was", async () => {
    const before = await visibleRect(page, 0);
    await page.getByRole("button", { name: "Preview" }).click();
    await expect.poll(() => errorText()).toMatch(/^Cannot reach the Isoquad daemon/);
    expect(await page.getByRole("button", { name: "Preview" }).isDisabled()).toBe(false);
    expect(await visibleRect(page, 0)).toEqual(before);
    await page.getByRole("button", { name: "Dismiss error" }).click();
    await page.getByRole("button", { name: "Capture" }).click();
    await expect.poll(() => errorText()).toMatch(/^Cannot reach the Isoquad daemon/);
    expect(await rows().count()).toBe(0);
    await page.getByRole("button", { name: "Dismiss error" }).click();
  });

  it("keeps presets created, renamed and deleted in the offline store across a reload", async () => {
    const create = page.getByRole("button", { name: "New" });
    await create.click();
    await expect.poll(() => rows().count()).toBe(1);
    await page.waitForTimeout(1_100);
    await create.click();
    await expect.poll(() => rows().count()).toBe(2);

    const nameCell = page.locator(".preset-name").first();
    await nameCell.hover();
    await nameCell.locator(".preset-rename").click();
    const field = page.getByLabel("Rename preset");
    await field.fill("Offline two-up");
    await page.getByRole("button", { name: /^Save .* name$/ }).click();
    await expect.poll(() => names()).toEqual(["Offline two-up", expect.stringMatching(/^Layout /)]);

    const last = rows().nth(1);
    await last.locator(".delete-preset").click();
    await last.locator(".delete-preset.confirm-delete").click();
    await expect.poll(() => rows().count()).toBe(1);

    await page.reload();
    await page.waitForSelector(".stage canvas");
    await expect.poll(() => names()).toEqual(["Offline two-up"]);
    const stored = await page.evaluate(() => localStorage.getItem("isoquad.offline-presets"));
    expect(JSON.parse(stored ?? "[]")).toEqual([expect.objectContaining({ name: "Offline two-up" })]);
  });
});

describe("against a stand-in daemon", () => {
  let stub: Listening;
  const seen: string[] = [];
  let answer: (method: string, path: string) => StubAnswer;

  beforeAll(async () => {
    stub = await stubDaemon((method, path) => {
      seen.push(`${method} ${path}`);
      return answer(method, path);
    });
  });
  afterAll(async () => {
    await stub?.close();
  });

  it("leaves the status absent and polling stopped after an error status, until a connect succeeds", async () => {
    let connected = false;
    answer = (method, path) => {
      if (path === "/api/v1/status") return { status: 503, body: { error: "busy" } };
      if (path === "/api/v1/settings")
        return { status: 200, body: { frameRateHz: 25, atemHost: "10.1.1.1" } };
      if (path === "/api/v1/presets") {
        return {
          status: 200,
          body: [{ id: "p1", name: "On air", createdAt: "2026-01-01T10:00:00Z", source: {}, boxes: [] }],
        };
      }
      if (path === "/api/v1/state") {
        return {
          status: 200,
          body: { inputs: [{ id: 7, shortName: "GFX", longName: "" }], superSources: [] },
        };
      }
      if (method === "POST" && path === "/api/v1/connection") {
        connected = true;
        return {
          status: 200,
          body: { mode: "atem", connection: "connected", updatedAt: "2026-01-01T10:00:00Z" },
        };
      }
      if (path === "/api/v1/companion/status") {
        return connected ? { status: 200, body: { verifiedPresetIds: ["p1"] } } : { status: 500 };
      }
      return { status: 404, body: { error: "no route" } };
    };
    await page.reload();
    await page.waitForSelector(".stage canvas");
    // The inspector and the presets wait for the first status, but not for one that never comes.
    await expect.poll(() => page.getByLabel("Animation frame rate").inputValue()).toBe("25");
    await expect.poll(() => rows().count()).toBe(1);
    expect(await page.locator("#atem-host").inputValue()).toBe("10.1.1.1");
    expect(await page.locator(".connection-status").textContent()).toBe("Disconnected");
    // No status is held, so there is nothing to capture from.
    expect(await page.getByRole("button", { name: "Capture" }).isDisabled()).toBe(true);
    expect(seen).toContain("GET /api/v1/status");
    seen.length = 0;
    await page.waitForTimeout(1_500);
    expect(seen.filter((request) => request === "GET /api/v1/status")).toHaveLength(0);
    expect(await page.getByLabel("Source", { exact: true }).locator("option").allTextContents()).toEqual([
      "0 \u00b7 Black",
      "7 \u00b7 GFX",
    ]);

    await page.getByRole("button", { name: "Connect" }).click();
    await expect.poll(() => page.locator(".connection-status").textContent()).toBe("Connected: Unknown ATEM");
    // Polling runs again: the 503 answers keep the held status, Companion marks the preset live.
    await expect
      .poll(() => seen.filter((request) => request === "GET /api/v1/status").length, { timeout: 5_000 })
      .toBeGreaterThan(2);
    await expect.poll(() => rows().first().getAttribute("class")).toBe("preset-row live-preset");
    expect(await page.locator(".connection-status").textContent()).toBe("Connected: Unknown ATEM");
    expect(await page.getByRole("button", { name: "Apply" }).getAttribute("title")).toBe(
      "Apply the selected layout to the ATEM",
    );
  });

  it("shows the daemon's own error text for a refused connect, then re-reads the status", async () => {
    answer = (method, path) => {
      if (method === "POST" && path === "/api/v1/connection") {
        return { status: 503, body: { error: "cannot connect to 10.9.9.9: no answer" } };
      }
      if (path === "/api/v1/status") {
        return {
          status: 200,
          body: { mode: "atem", connection: "disconnected", updatedAt: "2026-01-01T10:00:00Z" },
        };
      }
      return { status: 404, body: { error: "no route" } };
    };
    await page.locator("#atem-host").fill("10.9.9.9");
    await page.locator("#atem-host").press("Enter");
    await expect.poll(() => errorText()).toBe("cannot connect to 10.9.9.9: no answer");
    await expect.poll(() => page.locator(".connection-status").textContent()).toBe("Disconnected");
    // Not connected any more: the first poll empties the verified ids.
    await expect.poll(() => rows().first().getAttribute("class")).toBe("preset-row");
  });
});
