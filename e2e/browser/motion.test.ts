// The selected box's transition controls in the inspector, and the master duration.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { openPage, servePageSet, type Session } from "./harness";

let server: Awaited<ReturnType<typeof servePageSet>>;
let session: Session;
let page: Page;

beforeAll(async () => {
  server = await servePageSet();
  session = await openPage(server.url);
  page = session.page;
});
afterAll(async () => {
  await session?.close();
  await server?.close();
});
afterEach(() => {
  expect(session.errors).toEqual([]);
});

const start = () => page.getByLabel("Box transition start");
const end = () => page.getByLabel("Box transition end");
const times = () => page.locator(".transition-times").textContent();

describe("transition controls", () => {
  it("shows the window with two decimals and keeps start before end", async () => {
    expect(await start().inputValue()).toBe("0.00");
    expect(await end().inputValue()).toBe("1.00");
    await start().fill("0.9");
    await end().fill("0.8");
    await expect.poll(() => end().inputValue()).toBe("0.90");
    expect(await page.getByLabel("Box transition duration percentage").textContent()).toBe("0");
    expect(await times()).toBe("0 msStart: 900 ms · End: 900 ms1000 ms");
  });

  it("drags the window by the bar's width and keeps its width within the bar", async () => {
    await start().fill("0.2");
    await end().fill("0.5");
    await start().press("Tab");
    expect(await start().inputValue()).toBe("0.20");
    const bar = await page.locator(".transition-timeline").boundingBox();
    const window = await page.getByRole("button", { name: "Move transition range" }).boundingBox();
    if (!bar || !window) throw new Error("the timeline is not shown");
    const y = window.y + window.height / 2;
    await page.mouse.move(window.x + window.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(window.x + window.width / 2 + bar.width / 2, y);
    await page.mouse.move(window.x + window.width / 2 + bar.width, y);
    await page.mouse.up();
    await expect.poll(() => start().inputValue()).toBe("0.70");
    expect(await end().inputValue()).toBe("1.00");
    expect(await page.getByLabel("Box transition duration percentage").textContent()).toBe("30");
    expect(await times()).toBe("0 msStart: 700 ms · End: 1000 ms1000 ms");
  });

  it("fills the window by easing and flips the scale toggles", async () => {
    const window = page.getByRole("button", { name: "Move transition range" });
    await page.getByLabel("Box transition easing").selectOption("linear");
    expect(await window.evaluate((element) => (element as HTMLElement).style.background)).toBe(
      "rgba(247, 200, 92, 0.3)",
    );
    const scaleUp = page.getByRole("button", { name: "Scale up from zero" });
    await scaleUp.click();
    expect(await scaleUp.getAttribute("class")).toBe("field-toggle scale-toggle active");
    await page.getByLabel("Exit", { exact: true }).selectOption("top-left");
    expect(await page.locator(".preset-panel h2").textContent()).toBe("Presets *");
  });

  it("times the window with the master duration and treats a negative one as 0", async () => {
    const duration = page.getByLabel("Preset transition duration");
    await duration.fill("2000");
    await expect.poll(() => times()).toBe("0 msStart: 1400 ms · End: 2000 ms2000 ms");
    await duration.fill("-50");
    await duration.press("Tab");
    await expect.poll(() => duration.inputValue()).toBe("0");
    expect(await times()).toBe("0 msStart: 0 ms · End: 0 ms0 ms");
  });

  // The field is left alone while typed in, and shows what is stored once left or on Enter.
  it.each([
    { stored: "0", typed: "-50", key: "Tab", shown: "0" },
    { stored: "0", typed: "-50", key: "Enter", shown: "0" },
    { stored: "300", typed: "-50", key: "Enter", shown: "0" },
    { stored: "300", typed: "0450", key: "Tab", shown: "0450" },
    { stored: "300", typed: "", key: "Tab", shown: "300" },
  ])(
    "master duration $stored, typed $typed, then $key: shows $shown",
    async ({ stored, typed, key, shown }) => {
      const duration = page.getByLabel("Preset transition duration");
      await duration.fill(stored);
      await duration.press("Tab");
      await duration.fill("");
      for (let length = 1; length <= typed.length; length++) {
        await duration.press(typed[length - 1]!);
        // What has been typed so far stays, even where it stores something else ("-5" stores 0); a
        // number field reads as empty while its text is no number yet ("-").
        const sofar = typed.slice(0, length);
        expect(await duration.inputValue()).toBe(Number.isNaN(Number(sofar)) ? "" : sofar);
      }
      await duration.press(key);
      expect(await duration.inputValue()).toBe(shown);
      expect(await times()).toMatch(new RegExp(`ms${Number(shown)} ms$`));
    },
  );
});
