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
    // The inspector's fields come after the first picture.
    await driver.wait(until.elementLocated(By.css("aside.inspector")), 20_000);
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
      // The inspector reaches below the screen's bottom edge, and a picture of a field cut by the edge
      // would show mostly its border.
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", field);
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
  // This machine has none of the macOS families the page names, as Debian has none. Without the shell's
  // configuration each of them stays first in its pattern, WebKit refuses the fallback font fontconfig
  // picks for it and asks again for the next one; with it, each goes to the Linux family of its list.
  it("are Inter and Noto Sans Mono, reached at the first family, and the page's text is drawn in them", async () => {
    app = await RunningApp.launch();
    // The first picture is drawn in the generic family; the page's own comes with the rest of the view.
    await app.driver.wait(until.elementLocated(By.css("aside.inspector")), 20_000);
    const webProcess = processTree(app.child.pid!).find((pid) =>
      commandOf(pid).startsWith("WebKitWebProces"),
    );
    expect(webProcess).toBeDefined();
    const config = environOf(webProcess!).get("FONTCONFIG_FILE");
    expect(config).toBe(join(app.folders.cache, "com.isoquad.desktop", "fonts.conf"));
    const lists: Array<[string[], string, RegExp]> = [
      [["Avenir Next", "Avenir", "Helvetica Neue"], "Inter", /\/Inter-Regular\.otf$/],
      [["ui-monospace", "SFMono-Regular", "Menlo"], "Noto Sans Mono", /\/NotoSansMono-Regular\.ttf$/],
    ];
    for (const [families, linux, file] of lists) {
      const expected = resolved(linux);
      expect(expected).toEqual([linux, expect.stringMatching(file)]);
      for (const family of families)
        expect([family, ...resolved(family, config)]).toEqual([family, ...expected]);
    }

    // What the window draws: text in the page's own family list is as wide as the same text in Inter,
    // in both weights the page uses, and not as wide as in the machine's default sans it had before;
    // the canvas labels' list paints the same pixels as Noto Sans Mono and not those of DejaVu Sans Mono.
    const drawn = (await app.driver.executeScript(`
      const text = "Presets 0123456789 Connected: ATEM Television Studio HD8";
      const width = (family, weight) => {
        const span = document.createElement("span");
        span.textContent = text;
        span.style.cssText = "position: absolute; white-space: nowrap; font-size: 40px; font-weight: " + weight;
        if (family) span.style.fontFamily = family;
        document.body.append(span);
        const measured = span.getBoundingClientRect().width;
        span.remove();
        return Math.round(measured * 10) / 10;
      };
      const pixels = (font) => {
        const canvas = document.createElement("canvas");
        canvas.width = 400;
        canvas.height = 60;
        const context = canvas.getContext("2d");
        context.font = font;
        context.fillText("Box 1 CAM1", 4, 44);
        return Array.from(context.getImageData(0, 0, 400, 60).data).join(",");
      };
      const labels = "ui-monospace, SFMono-Regular, Menlo, monospace";
      return {
        page: [width("", "normal"), width("", "bold")],
        inter: [width('"Inter"', "normal"), width('"Inter"', "bold")],
        dejaVu: [width('"DejaVu Sans"', "normal"), width('"DejaVu Sans"', "bold")],
        labels: ["bold 24px", "14px"].map((size) => pixels(size + " " + labels) === pixels(size + ' "Noto Sans Mono"')),
        notDejaVu: pixels("bold 24px " + labels) !== pixels('bold 24px "DejaVu Sans Mono"'),
      };
    `)) as { page: number[]; inter: number[]; dejaVu: number[]; labels: boolean[]; notDejaVu: boolean };
    expect(drawn.page).toEqual(drawn.inter);
    drawn.page.forEach((width, weight) =>
      expect(Math.abs(width - drawn.dejaVu[weight]!)).toBeGreaterThan(20),
    );
    expect(drawn.labels).toEqual([true, true]);
    expect(drawn.notDejaVu).toBe(true);
  });
});
