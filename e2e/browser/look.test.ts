// The SuperSource's look (its art and borders) in the window, against the real isoquad-daemon and
// its simulated switcher, once with each kind of border the switcher may have (ISOQUAD_MOCK_BORDERS):
// the Look section edited with the keyboard and the mouse with Undo, the stage and the thumbnails
// drawing it, and the look on air named on the stage and taken by Capture and Take live layout.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  DAEMON_PORT,
  PAGE_URL,
  servePageOnDevOrigin,
  startDaemon,
  type Listening,
  type RunningDaemon,
} from "./daemon";
import { openPage, stageHook, type Session } from "./harness";
import type { SuperSourceRecord } from "../../ui/editor/geometry";
import { decodePng } from "../app/png";

const DAEMON_URL = `http://127.0.0.1:${DAEMON_PORT}`;

interface Ring {
  outer: { left: number; top: number; width: number; height: number };
  inner: { left: number; top: number; width: number; height: number } | null;
  colour: string;
}

interface Hooks {
  border: (i: number) => Ring | null;
  art: () => { label: string; over: boolean } | null;
  look: () => {
    art: Record<string, unknown> | null;
    border: Record<string, unknown> | null;
    boxBorders: unknown[];
  };
  onAirBorderRect: (i: number) => { left: number; top: number; width: number; height: number } | null;
  onAirArt: () => string | null;
  visibleRect: (i: number) => { left: number; top: number; width: number; height: number } | null;
}

let pageServer: Listening;
let daemon: RunningDaemon | undefined;
let session: Session | undefined;
let page: Page;

beforeAll(async () => {
  pageServer = await servePageOnDevOrigin();
});
afterAll(async () => {
  await session?.close();
  await daemon?.stop();
  daemon?.remove();
  await pageServer?.close();
});
afterEach(() => {
  expect(session?.errors).toEqual([]);
});

/** A daemon whose simulated switcher has `borders`, and the page connected to it. */
async function openWith(borders: "super-source" | "box" | "none"): Promise<void> {
  await session?.close();
  await daemon?.stop();
  daemon?.remove();
  daemon = await startDaemon(undefined, [], { ISOQUAD_MOCK_BORDERS: borders });
  session = await openPage(`${PAGE_URL}/?test-hooks`);
  page = session.page;
  await page.locator("#atem-host").fill("mock");
  await page.locator("#atem-host").press("Enter");
  await page.waitForFunction(
    () => document.querySelector(".connection-status")?.textContent === "Connected: Mock ATEM",
    null,
    { timeout: 15_000 },
  );
}

function hook<K extends keyof Hooks>(name: K, ...args: Parameters<Hooks[K]>): Promise<ReturnType<Hooks[K]>> {
  return page.evaluate(
    ([key, given]) => {
      const hooks = (window as unknown as { isoquadStage: Record<string, (...a: unknown[]) => unknown> })
        .isoquadStage;
      return hooks[key]!(...given);
    },
    [name, args] as [string, unknown[]],
  ) as Promise<ReturnType<Hooks[K]>>;
}

/** A ring's outer and inner rectangles to the hundredth of a pixel, with its colour. */
const ringOf = async (i: number) => {
  const ring = await hook("border", i);
  const round = (r: Ring["outer"] | null) =>
    r && [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100);
  return ring && { outer: round(ring.outer), inner: round(ring.inner), colour: ring.colour };
};

async function daemonState(): Promise<SuperSourceRecord[]> {
  const response = await fetch(`${DAEMON_URL}/api/v1/state`);
  return ((await response.json()) as { superSources: SuperSourceRecord[] }).superSources;
}

/** A row of `width` pixels of the stage's picture from (x, y), in stage units, as RGBA. */
function stagePixels(x: number, y: number, width: number): Promise<number[]> {
  return page.evaluate(
    ([left, top, length]) => {
      const canvas = (window as unknown as { isoquadStage: { canvas: { lowerCanvasEl: HTMLCanvasElement } } })
        .isoquadStage.canvas.lowerCanvasEl;
      const scale = canvas.width / 960;
      const row = canvas
        .getContext("2d")!
        .getImageData(Math.round(left * scale), Math.round(top * scale), Math.round(length * scale), 1);
      return Array.from(row.data);
    },
    [x, y, width] as const,
  );
}

const combo = (name: string) => page.getByRole("combobox", { name, exact: true });
const spin = (name: string) => page.getByRole("spinbutton", { name, exact: true });
const undoDepth = () => stageHook(page, "undoDepth");

describe("a switcher with one border for the SuperSource", () => {
  beforeAll(() => openWith("super-source"));

  it("edits the art and the border from the keyboard, each change one step that Ctrl+Z takes back", async () => {
    // The Look tab follows the box tabs; it shows the Look section in place of the box's groups.
    await page.getByRole("button", { name: "4", exact: true }).focus();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".inspector-heading h2").textContent()).toBe("Look");
    expect(await hook("art")).toBeNull();

    // Art: from "Keep as on air" to behind the boxes, starting from the art on air (Media Player 1).
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Art");
    const start = await undoDepth();
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => hook("art")).toEqual({ label: "Art: MP1, behind the boxes", over: false });
    expect((await hook("look")).art).toMatchObject({
      fillSource: 3010,
      keySource: 3011,
      clip: 500,
      gain: 700,
    });

    // Clip in percent, kept in the switcher's tenths.
    await spin("Art clip").focus();
    await page.keyboard.press("Control+a");
    await page.keyboard.type("25.5");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await hook("look")).art?.clip).toBe(255);

    // The border: on, 1.00 outside the box and 0.50 inside, in the on-air border's white.
    await combo("Border").focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await expect.poll(async () => (await hook("look")).border?.enabled).toBe(true);
    await spin("Border outer width").fill("1");
    await spin("Border outer width").press("Enter");
    const box = (await hook("visibleRect", 0))!;
    // 1.00 is 100 hundredths of the 3200 across the output: 30 px on the 960 px stage; 0.50 is 15.
    await expect
      .poll(() => ringOf(0))
      .toEqual({
        outer: [box.left - 30, box.top - 30, box.width + 60, box.height + 60],
        inner: [box.left + 15, box.top + 15, box.width - 30, box.height - 30],
        colour: "#ffffff",
      });
    const steps = (await undoDepth()) - start;

    // Off the fields, Ctrl+Z takes each step back: the width, the border, the clip, the art.
    await page.locator(".inspector-heading h2").click();
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await ringOf(0))?.outer?.[0]).toBe(box.left - 15);
    for (let step = 1; step < steps; step++) await page.keyboard.press("Control+z");
    await expect.poll(() => hook("look")).toMatchObject({ art: null, border: null });
    expect(await hook("art")).toBeNull();
    expect(await hook("border", 0)).toBeNull();
  });

  it("edits with the mouse: the art behind the boxes, then over them, the border's colour picked, the Undo button", async () => {
    await page.getByRole("button", { name: "Look", exact: true }).click();
    // A row of the stage's pixels across box 1, below its labels, and one beside it.
    const box = (await hook("visibleRect", 0))!;
    const y = Math.round(box.top + box.height * 0.8);
    const inside = () => stagePixels(box.left + 10, y, box.width - 20);
    const beside = () => stagePixels(10, y, box.left - 20);
    const [bare, bareBeside] = [await inside(), await beside()];

    // Behind the boxes, the art is hatched beside box 1 and not over it.
    await combo("Art").selectOption("background");
    await expect.poll(beside).not.toEqual(bareBeside);
    expect(await inside()).toEqual(bare);
    await combo("Art").selectOption("foreground");
    await expect.poll(inside).not.toEqual(bare);
    await expect.poll(() => hook("art")).toEqual({ label: "Art: MP1, over the boxes", over: true });
    await page.getByRole("checkbox", { name: "Pre-multiplied key" }).click();
    expect(await spin("Art clip").count()).toBe(0);
    await combo("Art fill").selectOption({ label: "3020 · Media Player 2" });
    await expect.poll(() => hook("art")).toEqual({ label: "Art: MP2, over the boxes", over: true });
    await combo("Art changes at").selectOption("end");

    await combo("Border").selectOption("on");
    await page.getByLabel("Border colour").fill("#0000ff");
    await expect
      .poll(async () => (await hook("look")).border)
      .toMatchObject({
        hue: 2400,
        saturation: 1000,
        luma: 500,
      });
    await expect.poll(async () => (await ringOf(0))?.colour).toBe("#0000ff");
    expect(await spin("Border hue").inputValue()).toBe("240");

    const depth = await undoDepth();
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(async () => (await ringOf(0))?.colour).toBe("#ffffff");
    expect(await undoDepth()).toBe(depth - 1);
    await page.getByRole("button", { name: "Redo" }).click();
    await expect.poll(async () => (await ringOf(0))?.colour).toBe("#0000ff");
  });

  it("stores the look in a preset and draws it in the preset's thumbnail", async () => {
    await page.getByRole("button", { name: "New", exact: true }).click();
    await expect.poll(() => page.locator(".current-preset-name").count()).toBe(1);
    const thumbnail = page.locator(".preset-row").first().locator(".preset-thumbnail");
    expect(await thumbnail.locator(".preset-thumbnail-border").getAttribute("fill")).toBe("#0000ff");
    // The art lies over the boxes: last in the picture.
    expect(await thumbnail.locator(":scope > :last-child").getAttribute("class")).toBe(
      "preset-thumbnail-art",
    );
    const [preset] = (await (await fetch(`${DAEMON_URL}/api/v1/presets`)).json()) as { id: string }[];
    const stored = (await (await fetch(`${DAEMON_URL}/api/v1/presets/${preset!.id}`)).json()) as {
      superSource: SuperSourceRecord;
      motion: { artChangeAt?: string };
    };
    expect(stored.superSource.art).toMatchObject({
      fillSource: 3020,
      placement: "foreground",
      preMultiplied: true,
    });
    expect(stored.superSource.border).toMatchObject({ enabled: true, hue: 2400 });
    expect(stored.motion.artChangeAt).toBe("end");

    // Art behind the boxes is hatched beside box 1 and left out of it, not seen through its faint fill.
    await combo("Art").selectOption("background");
    await page.getByRole("button", { name: "Update preset" }).click();
    await expect
      .poll(() => thumbnail.locator(":scope > :last-child").getAttribute("class"))
      .not.toBe("preset-thumbnail-art");
    const picture = decodePng(await thumbnail.screenshot());
    const box = (await hook("visibleRect", 0))!;
    const scale = picture.width / 960;
    // The colours along the thumbnail's row through the middle of box 1, between two stage x.
    const colours = (from: number, to: number) => {
      const y = Math.round((box.top + box.height / 2) * scale);
      const row = new Set<string>();
      for (let x = Math.round(from * scale); x < Math.round(to * scale); x++) {
        row.add(picture.rgba.subarray((y * picture.width + x) * 4, (y * picture.width + x) * 4 + 3).join());
      }
      return row.size;
    };
    expect(colours(box.left + box.width / 4, box.left + (box.width * 3) / 4), "inside box 1").toBe(1);
    expect(colours(0, box.left - 30), "beside box 1").toBeGreaterThan(1);
  });

  it("names the art on air on the stage; Capture and Take live layout take the look on air", async () => {
    const [onAir] = await daemonState();
    await expect.poll(() => hook("onAirArt")).toBe("On air art: MP1, behind the boxes");

    // Take live layout puts the look on air in place of the layout's, as one edit.
    const depth = await undoDepth();
    await page.getByRole("button", { name: "Take live layout" }).click();
    await expect.poll(() => hook("look")).toMatchObject({ art: onAir!.art, border: onAir!.border });
    expect(await hook("art")).toEqual({ label: "Art: MP1, behind the boxes", over: false });
    expect(await undoDepth()).toBe(depth + 1);

    await page.getByRole("button", { name: "Undo" }).click();
    await page.getByRole("button", { name: "Capture" }).click();
    await expect.poll(() => page.locator(".current-preset-name").textContent()).toMatch(/^Captured /);
    expect(await hook("look")).toMatchObject({ art: onAir!.art, border: onAir!.border });
  });

  it("refuses to import a preset whose look is out of range, naming the field", async () => {
    const [onAir] = await daemonState();
    await page.locator("input.import-preset").setInputFiles({
      name: "bad.json",
      mimeType: "application/json",
      buffer: Buffer.from(
        JSON.stringify({ name: "Bad", superSource: { ...onAir, art: { ...onAir!.art, gain: 1001 } } }),
      ),
    });
    await expect
      .poll(() => page.locator(".error-panel p").textContent())
      .toBe(
        "The selected file is not an Isoquad preset: superSource.art.gain must be an integer from 0 to 1000",
      );
    await page.getByRole("button", { name: "Dismiss error" }).click();
  });
});

describe("a switcher with a border on each box", () => {
  beforeAll(() => openWith("box"));

  it("sets a box's own border in its inspector, and the Look section says where it is", async () => {
    await page.getByRole("button", { name: "Look", exact: true }).click();
    await expect
      .poll(() => page.locator(".look-note").textContent())
      .toBe("This switcher has a border on each box: select a box to set its own.");
    expect(await combo("Border").count()).toBe(0);

    await page.getByRole("button", { name: "1", exact: true }).click();
    await combo("Box border").selectOption("on");
    // The switcher's own 0.40 (1638 on the wire) until a width is typed; 1.00 is 30 px on the stage.
    expect(await spin("Border outer width, left and right").inputValue()).toBe("0.4");
    await spin("Border outer width, left and right").fill("1");
    await spin("Border outer width, left and right").press("Enter");
    await expect
      .poll(async () => (await hook("look")).boxBorders[0])
      .toMatchObject({
        enabled: true,
        outerWidthHorizontal: 4096,
        outerWidthVertical: 1638,
      });
    const box = (await hook("visibleRect", 0))!;
    await expect.poll(async () => (await ringOf(0))?.outer?.[0]).toBeCloseTo(box.left - 30, 1);
    expect(await ringOf(1)).toBeNull();

    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(async () => (await ringOf(0))?.outer?.[0]).toBeCloseTo(box.left - 12, 1);
  });
});

describe("a switcher with no border", () => {
  beforeAll(() => openWith("none"));

  it("says so in one line in place of the border's controls, and still sets the art", async () => {
    await page.getByRole("button", { name: "Look", exact: true }).click();
    await expect
      .poll(() => page.locator(".look-note").textContent())
      .toBe("This switcher reports no border.");
    expect(await combo("Border").count()).toBe(0);
    await page.getByRole("button", { name: "1", exact: true }).click();
    expect(await combo("Box border").count()).toBe(0);
    await page.getByRole("button", { name: "Look", exact: true }).click();
    await combo("Art").selectOption("background");
    await expect.poll(() => hook("art")).toEqual({ label: "Art: MP1, behind the boxes", over: false });
  });
});
