import { describe, expect, it } from "vitest";
import {
  dragOnStage,
  handlePoint,
  numberIn,
  stageHook,
  stagePoint,
  useStagePage,
  visibleRect,
} from "./harness";

// The page opens at 1684 px, where the stage shows the canvas at 1:1, so the pointer thresholds
// below are exact in screen pixels too.
const session = useStagePage();

const field = (name: string) => session.page.getByRole("spinbutton", { name, exact: true });
const heading = () => session.page.locator(".inspector h2").first().textContent();

describe("stage", () => {
  it("shows the canvas at its full 960 px", async () => {
    const box = await session.page.locator(".stage canvas.upper-canvas").boundingBox();
    expect(box?.width).toBe(960);
    expect(await visibleRect(session.page, 0)).toEqual({ left: 288, top: 162, width: 384, height: 216 });
  });

  it("moves the box by (+20, 0) onto the grid and commits x 40 and y -22", async () => {
    const { page } = session;
    await dragOnStage(
      page,
      { x: 420, y: 300 },
      [
        { x: 430, y: 300 },
        { x: 440, y: 300 },
      ],
      { release: false },
    );
    expect(await visibleRect(page, 0)).toEqual({ left: 300, top: 168.75, width: 384, height: 216 });
    expect(await stageHook(page, "visibleGuides")).toEqual({ xs: [300], ys: [168.75] });
    await page.mouse.up();
    expect(await numberIn(field("X value"))).toBe(40);
    expect(await numberIn(field("Y value"))).toBe(-22);
    const redrawn = await visibleRect(page, 0);
    expect(redrawn?.top).toBeCloseTo(168.6, 9);
    expect(await stageHook(page, "visibleGuides")).toEqual({ xs: [], ys: [] });
    await expect(page.getByRole("button", { name: "Undo" }).isEnabled()).resolves.toBe(true);
  });

  it("begins a move at 4 px of travel, not at 3.9, and then keeps following", async () => {
    const { page } = session;
    await page.getByRole("checkbox", { name: "Snap" }).setChecked(false, { force: true });
    await dragOnStage(page, { x: 420, y: 300 }, [{ x: 423.9, y: 300 }], { release: false });
    expect((await visibleRect(page, 0))?.left).toBe(288);
    const at = await stagePoint(page, 424, 300);
    await page.mouse.move(at.x, at.y);
    expect((await visibleRect(page, 0))?.left).toBe(292);
    const back = await stagePoint(page, 421, 300);
    await page.mouse.move(back.x, back.y);
    expect((await visibleRect(page, 0))?.left).toBe(289);
    await page.mouse.up();
    expect(await numberIn(field("X value"))).toBe(3);
  });

  it("follows the pointer on a stage shown smaller than the canvas, in a scrolled window", async () => {
    const { page } = session;
    await page.setViewportSize({ width: 1100, height: 500 });
    try {
      await page.getByRole("checkbox", { name: "Snap" }).setChecked(false, { force: true });
      await page.evaluate(() => window.scrollTo(0, 40));
      expect(await page.evaluate(() => window.scrollY)).toBe(40);
      const shown = await page.locator(".stage canvas.upper-canvas").boundingBox();
      expect(shown?.width).toBeLessThan(900);
      // Screen pixels are whole, and each is more than one canvas pixel here.
      await dragOnStage(
        page,
        { x: 420, y: 300 },
        [
          { x: 470, y: 320 },
          { x: 520, y: 350 },
        ],
        { release: false },
      );
      const moved = await visibleRect(page, 0);
      expect(Math.abs((moved?.left ?? 0) - 388)).toBeLessThan(2);
      expect(Math.abs((moved?.top ?? 0) - 212)).toBeLessThan(2);
      await page.mouse.up();
    } finally {
      await page.setViewportSize({ width: 1684, height: 1000 });
    }
  });

  it("cycles through overlapping boxes 1 and 3 and starts again after a tab click", async () => {
    const { page } = session;
    await page.locator(".box-tabs").getByRole("button", { name: "3", exact: true }).click();
    await page.getByRole("checkbox", { name: "Enabled" }).check();
    expect(await heading()).toBe("Box 3");
    const p = await stagePoint(page, 420, 300);
    const picked: (string | null)[] = [];
    for (let i = 0; i < 3; i++) {
      await page.mouse.click(p.x, p.y);
      picked.push(await heading());
    }
    expect(picked).toEqual(["Box 1", "Box 3", "Box 1"]);
    expect(await stageHook(page, "activeBox")).toBe(0);
    const outside = await stagePoint(page, 100, 100);
    await page.mouse.click(outside.x, outside.y);
    expect(await heading()).toBe("Look");
    expect(await stageHook(page, "activeBox")).toBe(null);
  });

  it("never moves the box from a press near a handle", async () => {
    const { page } = session;
    // 15 px right of the left edge's midpoint: inside the box, outside the drawn handle.
    await dragOnStage(page, { x: 304.5, y: 271.5 }, [
      { x: 330, y: 271.5 },
      { x: 360, y: 280 },
    ]);
    expect(await visibleRect(page, 0)).toEqual({ left: 288, top: 162, width: 384, height: 216 });
    expect(await heading()).toBe("Box 1");
    await expect(page.getByRole("button", { name: "Undo" }).isDisabled()).resolves.toBe(true);
  });

  it("nudges with the arrow keys: one pixel without snapping, one cell onto the grid with it", async () => {
    const { page } = session;
    await page.getByRole("checkbox", { name: "Snap" }).setChecked(false, { force: true });
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    // Clicking the page outside the stage keeps box 1 selected; the key comes from the body.
    await page.keyboard.press("ArrowRight");
    expect(await numberIn(field("X value"))).toBe(3);
    expect((await visibleRect(page, 0))?.left).toBeCloseTo(288.9, 9);
    await page.getByRole("checkbox", { name: "Snap" }).setChecked(true, { force: true });
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("ArrowRight");
    expect((await visibleRect(page, 0))?.left).toBe(360);
    expect(await numberIn(field("X value"))).toBe(240);
  });

  it("crops with the left handle: outwards changes nothing, to x = 480 gives 16000", async () => {
    const { page } = session;
    await dragOnStage(page, { x: 289.5, y: 271.5 }, [
      { x: 285, y: 271.5 },
      { x: 250, y: 271.5 },
    ]);
    expect(await numberIn(field("Left crop value"))).toBe(0);
    await expect(page.getByRole("button", { name: "Undo" }).isDisabled()).resolves.toBe(true);
    await dragOnStage(
      page,
      { x: 289.5, y: 271.5 },
      [
        { x: 300, y: 271.5 },
        { x: 480, y: 271.5 },
      ],
      {
        release: false,
      },
    );
    expect(await stageHook(page, "visibleGuides")).toEqual({ xs: [480], ys: [] });
    // The handles follow the cropped edge during the drag, where they are drawn and found (on the
    // box's border, half of which lies outside the visible edge).
    expect(Math.abs(((await handlePoint(page, "ml"))?.x ?? 0) - 480)).toBeLessThan(2);
    await page.mouse.up();
    expect(await numberIn(field("Left crop value"))).toBe(16000);
    expect(await visibleRect(page, 0)).toEqual({ left: 480, top: 162, width: 192, height: 216 });
    // The crop editor's picture and readouts follow: the segment begins half way across its frame.
    const segmentShare = await page
      .getByRole("button", { name: "Move cropped segment" })
      .evaluate((segment) => {
        const frame = segment.parentElement as HTMLElement;
        const left = frame.getBoundingClientRect().left + frame.clientLeft;
        return (segment.getBoundingClientRect().left - left) / frame.clientWidth;
      });
    expect(segmentShare).toBeCloseTo(0.5, 2);
    await expect(page.getByText("UHD: 1920 x 2160").count()).resolves.toBe(1);
    // The handle is found where the crop left it, not where the drag began.
    await dragOnStage(page, { x: 480.5, y: 271.5 }, [
      { x: 470, y: 271.5 },
      { x: 360, y: 271.5 },
    ]);
    expect(await numberIn(field("Left crop value"))).toBe(6000);
    expect((await visibleRect(page, 0))?.left).toBe(360);
  });

  it("draws a crop drag again only for the steps that move the edge or a guide", async () => {
    const { page } = session;
    await page.evaluate(() => {
      const probe = window as unknown as {
        __renders: number;
        isoquadStage: { canvas: { renderAll: () => void } };
      };
      const canvas = probe.isoquadStage.canvas;
      const renderAll = canvas.renderAll.bind(canvas);
      probe.__renders = 0;
      canvas.renderAll = () => {
        probe.__renders++;
        renderAll();
      };
    });
    // The renders a step asked for have run after two frames.
    const rendersAfter = async (x: number) => {
      const to = await stagePoint(page, x, 271.5);
      await page.mouse.move(to.x, to.y);
      return page.evaluate(async () => {
        await new Promise((frame) => requestAnimationFrame(() => requestAnimationFrame(frame)));
        const probe = window as unknown as { __renders: number };
        const renders = probe.__renders;
        probe.__renders = 0;
        return renders;
      });
    };
    const start = await stagePoint(page, 289.5, 271.5);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await rendersAfter(292);
    // The edge reaches the grid line at 300 and its guide shows; the next steps stay on that line.
    expect(await rendersAfter(302)).toBe(1);
    expect(await stageHook(page, "visibleGuides")).toEqual({ xs: [300], ys: [] });
    const still = [];
    for (const x of [306, 311, 317, 322]) still.push(await rendersAfter(x));
    expect(still).toEqual([0, 0, 0, 0]);
    expect(await rendersAfter(352)).toBe(1);
    await page.mouse.up();
    expect((await visibleRect(page, 0))?.left).toBe(360);
    expect(await stageHook(page, "undoDepth")).toBe(2);
  });

  it("resizes from a corner about the opposite one, snapping the nearer moving edge", async () => {
    const { page } = session;
    // The bottom-right handle sits on the bounds' corner (289.5 + 384, 163.5 + 216).
    await dragOnStage(
      page,
      { x: 673.5, y: 379.5 },
      [
        { x: 690, y: 390 },
        { x: 700, y: 400 },
      ],
      {
        release: false,
      },
    );
    expect(await stageHook(page, "visibleGuides")).toEqual({ xs: [], ys: [405] });
    await page.mouse.up();
    expect(await numberIn(field("Size value"))).toBe(450);
    expect(await numberIn(field("X value"))).toBe(80);
    expect(await numberIn(field("Y value"))).toBe(-45);
    expect(await heading()).toBe("Box 1");
  });

  it("undoes with Ctrl+Z outside fields and leaves the history alone inside a number field", async () => {
    const { page } = session;
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("ArrowRight");
    expect(await numberIn(field("X value"))).toBe(240);
    await field("Size value").focus();
    await page.keyboard.press("Control+z");
    expect(await numberIn(field("X value"))).toBe(240);
    expect(await stageHook(page, "undoDepth")).toBe(1);
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+z");
    expect(await numberIn(field("X value"))).toBe(0);
    await page.keyboard.press("Control+Shift+Z");
    expect(await numberIn(field("X value"))).toBe(240);
  });

  it("draws the grid the slider names, and draws it again when it changes", async () => {
    const { page } = session;
    // A pixel of the drawn stage in its top row, where no box lies: the background or a grid line.
    const lineAt = (x: number) =>
      page.evaluate(async (column) => {
        await new Promise((frame) => requestAnimationFrame(frame));
        const canvas = document.querySelector(".stage canvas.lower-canvas") as HTMLCanvasElement;
        const [r, g, b] = canvas.getContext("2d")?.getImageData(column, 10, 1, 1).data ?? [];
        return `rgb(${r}, ${g}, ${b})` !== "rgb(12, 21, 29)";
      }, x);
    // 16 columns: lines every 60 px; 24 columns: every 40 px.
    expect([await lineAt(60), await lineAt(40), await lineAt(30)]).toEqual([true, false, false]);
    await page.getByRole("slider", { name: "Grid subdivisions" }).fill("24");
    expect([await lineAt(60), await lineAt(40), await lineAt(80)]).toEqual([false, true, true]);
  });

  it("switches the grid between 16:9 and 1:1, keeping each count", async () => {
    const { page } = session;
    const slider = page.getByRole("slider", { name: "Grid subdivisions" });
    await slider.fill("24");
    expect(await page.locator(".subdivision-count").textContent()).toBe("24");
    expect(await stageHook(page, "gridLineCount")).toBe(23 + 23);
    await page.getByRole("button", { name: "Square grid" }).click();
    expect(await page.locator(".subdivision-count").textContent()).toBe("16");
    await expect(
      page.getByRole("button", { name: "Square grid" }).getAttribute("aria-pressed"),
    ).resolves.toBe("true");
    expect(await stageHook(page, "gridLineCount")).toBe(15 + 8);
    await page.getByRole("button", { name: "16:9 grid" }).click();
    expect(await page.locator(".subdivision-count").textContent()).toBe("24");
  });
});
