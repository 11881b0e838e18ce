import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { openPage, RESULTS, servePageSet, type Session } from "./harness";

let server: Awaited<ReturnType<typeof servePageSet>>;
let session: Session;

beforeAll(async () => {
  server = await servePageSet();
  mkdirSync(RESULTS, { recursive: true });
  session = await openPage(server.url);
});
afterAll(async () => {
  await session?.close();
  await server?.close();
});
afterEach(() => {
  expect(session.errors).toEqual([]);
});

interface Placement {
  columns: number;
  inspector: { x: number; y: number; width: number };
  canvas: { x: number; y: number; width: number };
  presets: { x: number; y: number; width: number };
  stage: { width: number; height: number };
}

async function placement(width: number, shot: string): Promise<Placement> {
  const { page } = session;
  await page.setViewportSize({ width, height: 1000 });
  await page.reload();
  await page.waitForSelector(".stage canvas");
  const result = await page.evaluate(() => {
    const rect = (selector: string) => {
      const r = (document.querySelector(selector) as HTMLElement).getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const workspace = document.querySelector(".workspace") as HTMLElement;
    return {
      columns: getComputedStyle(workspace).gridTemplateColumns.split(" ").length,
      inspector: rect(".inspector"),
      canvas: rect(".canvas-panel"),
      presets: rect(".preset-panel"),
      stage: rect(".stage"),
    };
  });
  await page.screenshot({ path: join(RESULTS, shot), fullPage: true });
  return result;
}

describe("window layout", () => {
  it("titles the document and loads the page set", async () => {
    const { page } = session;
    expect(await page.title()).toBe("Isoquad - Milestone 0");
    await expect(
      page.getByRole("region", { name: "ATEM SuperSource canvas prototype" }).count(),
    ).resolves.toBe(1);
    const favicon = await page.evaluate(async () => (await fetch("/favicon.svg")).text());
    expect(favicon).toContain('width="48" height="46"');
    const sprite = await page.evaluate(async () => (await fetch("/icons.svg")).text());
    expect(sprite.match(/<symbol /g)).toHaveLength(6);
  });

  it("has three columns at 1301 px with the presets on the right", async () => {
    const wide = await placement(1301, "layout-1301.png");
    expect(wide.columns).toBe(3);
    expect(wide.inspector.width).toBe(315);
    expect(wide.presets.width).toBe(315);
    expect(wide.inspector.x).toBeLessThan(wide.canvas.x);
    expect(wide.presets.x).toBeGreaterThan(wide.canvas.x + wide.canvas.width);
    expect(wide.presets.y).toBe(wide.inspector.y);
    expect(wide.stage.height).toBeCloseTo((wide.stage.width * 9) / 16, 0);
  });

  it("has two columns at 1300 px with the presets under the canvas", async () => {
    const narrow = await placement(1300, "layout-1300.png");
    expect(narrow.columns).toBe(2);
    expect(narrow.inspector.width).toBe(250);
    expect(narrow.presets.x).toBe(narrow.canvas.x);
    expect(narrow.presets.width).toBe(narrow.canvas.width);
    expect(narrow.presets.y).toBeGreaterThan(narrow.canvas.y);
  });

  it("keeps the workspace at 1680 px, centred, in a wider window", async () => {
    const { page } = session;
    await page.setViewportSize({ width: 2000, height: 900 });
    const box = await page.locator(".workspace").boundingBox();
    expect(box?.width).toBe(1680);
    expect(box?.x).toBe((2000 - 1680) / 2);
  });

  it("keeps a 768 px page in a narrower window", async () => {
    const { page } = session;
    await page.setViewportSize({ width: 600, height: 900 });
    // The canvas takes its new size a frame after the window's.
    await expect.poll(() => page.evaluate(() => document.documentElement.scrollWidth)).toBe(768);
  });
});
