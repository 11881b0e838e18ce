// The connection bar, the preset panel, Apply and Preview against the real isoquad-daemon
// with its simulated switcher.
import { readFileSync } from "node:fs";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  PAGE_URL,
  servePageOnDevOrigin,
  startDaemon,
  startSimulator,
  type Listening,
  type RunningDaemon,
} from "./daemon";
import { handlePoint, openPage, visibleRect, type Session } from "./harness";

let pageServer: Listening;
let daemon: RunningDaemon;
let session: Session;
let page: Page;

beforeAll(async () => {
  pageServer = await servePageOnDevOrigin();
  daemon = await startDaemon();
  session = await openPage(`${PAGE_URL}/?test-hooks`);
  page = session.page;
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

const rows = () => page.locator(".preset-row");
const heading = () => page.locator(".preset-panel h2");
const errorText = () => page.locator(".error-panel p");

async function daemonPreset(id: string): Promise<Record<string, unknown>> {
  const response = await fetch(`http://127.0.0.1:8090/api/v1/presets/${encodeURIComponent(id)}`);
  expect(response.status).toBe(200);
  return (await response.json()) as Record<string, unknown>;
}

async function currentPresetId(): Promise<string> {
  const ids = await page.evaluate(async () => {
    const response = await fetch("http://127.0.0.1:8090/api/v1/presets");
    return ((await response.json()) as { id: string }[]).map((entry) => entry.id);
  });
  const index = await rows().evaluateAll((elements) =>
    elements.findIndex((element) => element.classList.contains("editor-preset")),
  );
  expect(index).toBeGreaterThanOrEqual(0);
  return ids[index] as string;
}

describe("connection bar", () => {
  it("starts disconnected with the daemon's settings and no error", async () => {
    await expect.poll(() => page.locator(".connection-status").textContent()).toBe("Disconnected");
    expect(await page.locator(".connection-indicator").getAttribute("class")).toBe("connection-indicator");
    expect(await page.getByLabel("Animation frame rate").inputValue()).toBe("50");
    expect(await errorText().count()).toBe(0);
  });

  it("keeps the address to 15 characters and needs more than spaces to connect", async () => {
    const host = page.locator("#atem-host");
    await host.fill("");
    await host.pressSequentially("192.168.100.100.5");
    expect(await host.inputValue()).toBe("192.168.100.100");
    await host.fill("   ");
    expect(await page.getByRole("button", { name: "Connect" }).isDisabled()).toBe(true);
  });

  it("connects on Enter, shows the simulated switcher and its input names, and remembers the address", async () => {
    const host = page.locator("#atem-host");
    // "mock" names the daemon's simulated switcher; any other address is a real ATEM.
    await host.fill("mock");
    await host.press("Enter");
    await expect
      .poll(() => page.locator(".connection-status").textContent(), { timeout: 10_000 })
      .toBe("Connected: Mock ATEM");
    expect(await page.locator(".connection-indicator.connected").count()).toBe(1);
    const options = await page.getByLabel("Source", { exact: true }).locator("option").allTextContents();
    expect(options.slice(0, 3)).toEqual(["0 \u00b7 Black", "1 \u00b7 Camera 1", "2 \u00b7 Camera 2"]);
    expect(options).toContain("1000 \u00b7 Color Bars");
    const settings = JSON.parse(readFileSync(daemon.settingsPath, "utf8")) as { atemHost?: string };
    expect(settings.atemHost).toBe("mock");
  });

  it("saves the animation rate when the field commits", async () => {
    const rate = page.getByLabel("Animation frame rate");
    await rate.fill("30");
    await rate.press("Tab");
    await expect
      .poll(
        () => (JSON.parse(readFileSync(daemon.settingsPath, "utf8")) as { frameRateHz: number }).frameRateHz,
      )
      .toBe(30);
    expect(await errorText().count()).toBe(0);
  });
});

describe("a switcher that goes away", () => {
  it("is shown reconnecting, with the reason as the title, and connected again by itself", async () => {
    const status = page.locator(".connection-status");
    // No title attribute and an empty one both show no tooltip.
    const tooltip = async () => (await status.getAttribute("title")) ?? "";
    const product = "Connected: ATEM Television Studio HD8";
    let simulator = await startSimulator("tvs-hd8-v9.0.data");
    try {
      const host = page.locator("#atem-host");
      await host.fill(simulator.host);
      await host.press("Enter");
      await expect.poll(() => status.textContent(), { timeout: 15_000 }).toBe(product);
      expect(await tooltip()).toBe("");

      await simulator.stop();
      await expect
        .poll(() => status.textContent(), { timeout: 15_000 })
        .toBe(`Reconnecting to ${simulator.host}…`);
      expect(await tooltip()).toBe("no answer from the switcher for 5 s");
      expect(await page.locator(".connection-indicator.connected").count()).toBe(0);

      simulator = await startSimulator("tvs-hd8-v9.0.data", Number(simulator.host.split(":")[1]));
      await expect.poll(() => status.textContent(), { timeout: 15_000 }).toBe(product);
      expect(await tooltip()).toBe("");
      expect(await errorText().count()).toBe(0);
    } finally {
      await simulator.stop();
      await page.locator("#atem-host").fill("mock");
      await page.locator("#atem-host").press("Enter");
      await expect.poll(() => status.textContent()).toBe("Connected: Mock ATEM");
    }
  });
});

describe("preset panel", () => {
  it("shows an empty library", async () => {
    expect(await page.locator(".empty-presets").textContent()).toBe("No captured presets");
    expect(await page.locator(".preset-actions").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Apply" }).isDisabled()).toBe(true);
  });

  it("creates a preset from the editor and writes edits back with Update", async () => {
    await page.getByRole("button", { name: "New" }).click();
    await expect.poll(() => rows().count()).toBe(1);
    expect(await rows().first().getAttribute("class")).toContain("editor-preset");
    const name = await page.locator(".current-preset-name").textContent();
    expect(name).toMatch(/^Layout /);
    expect(await heading().textContent()).toBe("Presets");
    const update = page.getByRole("button", { name: "Update preset" });
    expect(await update.isDisabled()).toBe(true);

    await page.getByLabel("Preset transition duration").fill("400");
    await expect.poll(() => heading().textContent()).toBe("Presets *");
    await update.click();
    await expect.poll(() => heading().textContent()).toBe("Presets");
    const stored = await daemonPreset(await currentPresetId());
    expect((stored.motion as { masterDurationMs: number }).masterDurationMs).toBe(400);
    expect(stored.name).toBe(name);
    expect(stored.widescreenGridSubdivisions).toBe(16);
  });

  it("renames a row, keeps the editor's key presses inside, and exports under the name", async () => {
    // The rename button shows while the pointer is over its name cell.
    const nameCell = page.locator(".preset-name").first();
    await nameCell.hover();
    await nameCell.getByRole("button", { name: /^Rename Layout / }).click();
    const field = page.getByLabel("Rename preset");
    expect(await field.evaluate((element) => element === document.activeElement)).toBe(true);
    await field.fill("   ");
    expect(await page.getByRole("button", { name: /^Save .* name$/ }).isDisabled()).toBe(true);
    await field.fill("Wide / Two-Up (v2)");
    await field.press("Enter");
    await expect
      .poll(() => page.locator(".preset-name-text").first().textContent())
      .toBe("Wide / Two-Up (v2)");
    expect(await page.locator(".current-preset-name").textContent()).toBe("Wide / Two-Up (v2)");
    expect((await daemonPreset(await currentPresetId())).name).toBe("Wide / Two-Up (v2)");

    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "Export preset" }).click(),
    ]);
    expect(download.suggestedFilename()).toBe("Wide-Two-Up-v2.json");
    const exported = JSON.parse(readFileSync(await download.path(), "utf8")) as {
      name: string;
      superSource: unknown;
    };
    expect(exported.name).toBe("Wide / Two-Up (v2)");
    expect(exported.superSource).toBeTruthy();
  });

  it("renames and loads a row from the keyboard", async () => {
    const nameCell = page.locator(".preset-name").first();
    const focused = (locator: typeof nameCell) =>
      locator.evaluate((element) => element === document.activeElement);
    await nameCell.focus();
    await page.keyboard.press("Tab");
    const rename = nameCell.getByRole("button", { name: /^Rename / });
    expect(await focused(rename)).toBe(true);
    // Shown while it has the focus, with the pointer elsewhere.
    await page.mouse.move(0, 0);
    expect(await rename.evaluate((element) => getComputedStyle(element).opacity)).toBe("1");
    await page.keyboard.press("Enter");
    const field = page.getByLabel("Rename preset");
    expect(await focused(field)).toBe(true);
    await field.fill("Keyboard layout");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".preset-name-text").first().textContent()).toBe("Keyboard layout");
    // The keyboard is back on the row, not lost to the page.
    expect(await focused(nameCell)).toBe(true);

    // A short window, so that Space would scroll the page if the name cell let it.
    await page.setViewportSize({ width: 1684, height: 400 });
    try {
      await page.getByLabel("Preset transition duration").fill("900");
      await expect.poll(() => heading().textContent()).toBe("Presets *");
      await nameCell.focus();
      const scrolled = await page.evaluate(() => window.scrollY);
      expect(await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight)).toBe(
        true,
      );
      await page.keyboard.press("Space");
      await expect.poll(() => heading().textContent()).toBe("Presets");
      expect(await page.getByLabel("Preset transition duration").inputValue()).not.toBe("900");
      expect(await page.evaluate(() => window.scrollY)).toBe(scrolled);
    } finally {
      await page.setViewportSize({ width: 1684, height: 1000 });
    }
  });

  it("imports a preset file and refuses a file that is not one", async () => {
    const input = page.locator("input.import-preset");
    const preset = {
      name: "Imported quad",
      superSource: {
        id: 0,
        boxes: [0, 1, 2, 3].map((id) => ({
          id,
          enabled: id < 2,
          source: id + 3,
          x: id === 0 ? -800 : 800,
          y: 450,
          size: 500,
          cropTop: 0,
          cropRight: 0,
          cropBottom: 0,
          cropLeft: 0,
        })),
      },
      squareGridSubdivisions: 32,
      squareGrid: true,
    };
    await input.setInputFiles({
      name: "quad.json",
      mimeType: "application/json",
      buffer: Buffer.from(JSON.stringify(preset)),
    });
    await expect.poll(() => page.locator(".preset-name-text").first().textContent()).toBe("Imported quad");
    await expect.poll(() => page.locator(".current-preset-name").textContent()).toBe("Imported quad");
    expect(await page.locator(".grid-aspect .square-grid").getAttribute("class")).toContain("active");
    expect(await input.inputValue()).toBe("");

    await input.setInputFiles({
      name: "other.json",
      mimeType: "application/json",
      buffer: Buffer.from('{"title": 1}'),
    });
    await expect.poll(() => errorText().textContent()).toBe("The selected file is not an Isoquad preset");
    expect(await rows().count()).toBe(2);
    await page.getByRole("button", { name: "Dismiss error" }).click();
  });

  it("deletes on the second click within three seconds, and only re-arms after them", async () => {
    const first = rows().first();
    const name = (await first.locator(".preset-name-text").textContent()) as string;
    await first.getByRole("button", { name: `Delete ${name}` }).click();
    const armed = first.getByRole("button", { name: `Confirm delete ${name}` });
    expect(await armed.getAttribute("class")).toBe("delete-preset confirm-delete");
    await page.waitForTimeout(3_200);
    expect(await first.locator(".confirm-delete").count()).toBe(0);
    await first.getByRole("button", { name: `Delete ${name}` }).click();
    expect(await rows().count()).toBe(2);
    await first.getByRole("button", { name: `Confirm delete ${name}` }).click();
    await expect.poll(() => rows().count()).toBe(1);
    // It was the current preset: the actions go and the heading loses its mark.
    expect(await page.locator(".preset-actions").count()).toBe(0);
    expect(await heading().textContent()).toBe("Presets");
  });

  it("captures the switcher's layout and loads it", async () => {
    await page.getByRole("button", { name: "Capture" }).click();
    await expect.poll(() => rows().count()).toBe(2);
    await expect.poll(() => page.locator(".current-preset-name").textContent()).toMatch(/^Captured /);
    // The simulated switcher starts with a quad split: box 1 in the top-left quarter.
    expect(await visibleRect(page, 0)).toEqual({ left: 0, top: 0, width: 480, height: 270 });
    // Box 2 moved to the top-right quarter while box 1 was selected; once selected, its handles are
    // drawn and found where it now is.
    const second = await visibleRect(page, 1);
    expect(second).toEqual({ left: 480, top: 0, width: 480, height: 270 });
    await page.locator(".box-tabs button").nth(1).click();
    const right = await handlePoint(page, "mr");
    expect(Math.abs((right?.x ?? 0) - 960)).toBeLessThan(2);
    expect(Math.abs((right?.y ?? 0) - 135)).toBeLessThan(2);
    await page.locator(".box-tabs button").nth(0).click();
  });

  it("applies the editor's layout and counts the boxes that changed", async () => {
    const apply = page.getByRole("button", { name: "Apply" });
    expect(await apply.getAttribute("title")).toBe("Apply to mock ATEM");
    await apply.click();
    await expect
      .poll(() => page.locator(".recall-summary").textContent())
      .toBe("Live recall completed: 0 boxes changed");
    await page.getByLabel("Size value").fill("300");
    await apply.click();
    await expect
      .poll(() => page.locator(".recall-summary").textContent())
      .toBe("Live recall completed: 1 box changed");
  });
});

describe("preview", () => {
  it("plays from the switcher's layout to the editor's and ends on the editor's after 150 ms + T", async () => {
    // The switcher holds box 1 at size 300 after the last Apply; the editor goes back to 500.
    await page.waitForTimeout(1_500);
    await page.getByLabel("Size value").fill("500");
    await page.getByLabel("Preset transition duration").fill("600");
    const samples = await page.evaluate(async () => {
      const hooks = (window as unknown as { isoquadStage: { visibleRect: (i: number) => { width: number } } })
        .isoquadStage;
      const button = document.querySelector(".preview-action") as HTMLButtonElement;
      const seen: { t: number; width: number; playing: boolean }[] = [];
      const t0 = performance.now();
      button.click();
      await new Promise<void>((done) => {
        const frame = () => {
          seen.push({
            t: performance.now() - t0,
            width: hooks.visibleRect(0).width,
            playing: button.disabled,
          });
          if (performance.now() - t0 < 1_200) requestAnimationFrame(frame);
          else done();
        };
        requestAnimationFrame(frame);
      });
      return seen;
    });
    // The state read comes first; the first frame of the preview then holds the switcher's pose.
    const held = samples.findIndex((sample) => Math.abs(sample.width - 288) < 0.5);
    expect(held).toBeGreaterThanOrEqual(0);
    const holdStart = (samples[held] as { t: number }).t;
    const holding = samples.filter((sample) => sample.t >= holdStart && sample.t < holdStart + 100);
    for (const sample of holding) expect(sample.width).toBeCloseTo(288, 0);
    const moving = samples.filter((sample) => sample.width > 289 && sample.width < 479);
    expect(moving.length).toBeGreaterThan(0);
    const last = samples.at(-1) as { width: number; playing: boolean };
    expect(last).toEqual(expect.objectContaining({ width: 480, playing: false }));
    const ended = samples.find((sample) => !sample.playing && sample.t > 40) as { t: number };
    expect(ended.t).toBeGreaterThanOrEqual(750);
  });
});

describe("a switcher without a SuperSource", () => {
  it("says so beside its name, and Capture and Apply explain it in one line", async () => {
    // Apply needs a current preset.
    await page.getByRole("button", { name: "New", exact: true }).click();
    const simulator = await startSimulator("mini-v8.1.data");
    try {
      const host = page.locator("#atem-host");
      await host.fill(simulator.host);
      await host.press("Enter");
      await expect
        .poll(() => page.locator(".connection-control").textContent(), { timeout: 15_000 })
        .toBe("Connected: ATEM Mini· no SuperSource on this model");
      for (const [button, message] of [
        ["Capture", "ATEM Mini has no SuperSource, so there is no layout to capture"],
        ["Apply", "ATEM Mini has no SuperSource, so there is nothing to apply the layout to"],
      ] as const) {
        await page.getByRole("button", { name: button, exact: true }).click();
        await expect.poll(() => errorText().textContent()).toBe(message);
      }
    } finally {
      simulator.stop();
      await page.locator("#atem-host").fill("mock");
      await page.locator("#atem-host").press("Enter");
      await expect.poll(() => page.locator(".connection-status").textContent()).toBe("Connected: Mock ATEM");
    }
  });
});
