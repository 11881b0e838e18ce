// How WebKitGTK paints the page's form controls in the real window: the browser suites run Chromium,
// which paints what the stylesheet says where WebKitGTK may use the toolkit's theme instead.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { afterEach, describe, expect, it } from "vitest";
import { commandOf, environOf, processTree, RunningApp } from "./app";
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

/**
 * What fontconfig makes of `family` under the configuration `file` (the default one when absent): the
 * first family of the pattern once configured, which WebKit checks its match against, and the font file
 * it picks.
 */
function resolved(family: string, file?: string): string[] {
  const env = { ...process.env };
  delete env.FONTCONFIG_FILE;
  if (file) env.FONTCONFIG_FILE = file;
  // Both read a pattern, where a hyphen would start its size.
  const pattern = family.replaceAll("-", "\\-");
  return [
    execFileSync("fc-pattern", ["-c", "-f", "%{family[0]}", pattern], { env, encoding: "utf8" }),
    execFileSync("fc-match", ["-f", "%{file}", pattern], { env, encoding: "utf8" }),
  ];
}

describe("the page's fonts in the window", () => {
  // This machine has none of the macOS families the page names, as Debian has none: without the shell's
  // configuration each of them stays first in its pattern, WebKit refuses the fallback font fontconfig
  // picks for it and asks again for the next one.
  it("are the generic fonts the page's absent families end in, reached at the first family", async () => {
    app = await RunningApp.launch();
    await app.driver.wait(until.elementLocated(By.css(".stage canvas")), 20_000);
    const webProcess = processTree(app.child.pid!).find((pid) =>
      commandOf(pid).startsWith("WebKitWebProces"),
    );
    expect(webProcess).toBeDefined();
    const config = environOf(webProcess!).get("FONTCONFIG_FILE");
    expect(config).toBe(join(app.folders.cache, "com.isoquad.desktop", "fonts.conf"));
    const lists: Array<[string[], string]> = [
      [["Avenir Next", "Avenir", "Helvetica Neue"], "sans-serif"],
      [["ui-monospace", "SFMono-Regular", "Menlo"], "monospace"],
    ];
    for (const [families, generic] of lists) {
      const expected = resolved(generic);
      for (const family of families)
        expect([family, ...resolved(family, config)]).toEqual([family, ...expected]);
    }
  });
});
