// How WebKitGTK paints the page's form controls in the real window: the browser suites run Chromium,
// which paints what the stylesheet says where WebKitGTK may use the toolkit's theme instead.
import { By, until } from "selenium-webdriver";
import { afterEach, describe, expect, it } from "vitest";
import { RunningApp } from "./app";
import { commonestColour, contrastRatio, decodePng } from "./png";

let app: RunningApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const channels = (css: string): number[] => (css.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);

describe("form controls in the window", () => {
  it("fill their box with the stylesheet's background and keep their text readable on it", async () => {
    app = await RunningApp.launch();
    const driver = app.driver;
    await driver.wait(until.elementLocated(By.css(".stage canvas")), 20_000);
    // A focused field wears its ring; none is focused here.
    await driver.executeScript("document.activeElement && document.activeElement.blur()");
    const found: string[] = [];
    const wrong: string[] = [];
    for (const field of await driver.findElements(
      By.css('select, input[type="text"], input[type="number"]'),
    )) {
      if (!(await field.isDisplayed())) continue;
      const [name, background, text] = (await driver.executeScript(
        `const style = getComputedStyle(arguments[0]);
         return [arguments[0].getAttribute("aria-label") || arguments[0].id, style.backgroundColor, style.color];`,
        field,
      )) as [string, string, string];
      found.push(name);
      const painted = commonestColour(decodePng(Buffer.from(await field.takeScreenshot(), "base64")));
      const expected = channels(background);
      if (painted.some((value, index) => Math.abs(value - expected[index]!) > 2)) {
        wrong.push(`${name}: painted rgb(${painted.join(", ")}), the stylesheet says ${background}`);
      }
      const contrast = contrastRatio(channels(text), painted);
      if (contrast < 4.5)
        wrong.push(`${name}: text ${text} on rgb(${painted.join(", ")}) is ${contrast.toFixed(2)} : 1`);
    }
    expect(found).toEqual(
      expect.arrayContaining([
        "atem-host",
        "Animation frame rate",
        "Preset transition duration",
        "Source",
        "Box transition easing",
        "Entry",
        "Exit",
        "Size value",
      ]),
    );
    expect(wrong).toEqual([]);
  });
});
