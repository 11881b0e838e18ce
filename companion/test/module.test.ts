// The packaged module, as Companion runs it, against the real daemon with its simulated
// switcher: everything the buttons show comes through the module's own event-stream follower.

import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { BACKGROUND, BOX_COLOURS, FILL_OPACITY } from "../src/picture.js";
import { Daemon, layout } from "./daemon.js";
import { CompanionHost } from "./host.js";
import { decodePng, pixelAt } from "./png.js";

// Layouts none of which the simulated switcher starts on (it starts on four quarter-size boxes).
const TWO_UP = layout([
  { x: -800, y: 0, size: 500 },
  { x: 800, y: 0, size: 500 },
]);
const SINGLE = layout([{ x: 0, y: 0, size: 1000 }]);

interface Choice {
  id: string | number;
  label: string;
}

function choicesOf(definition: { options: unknown[] } | undefined, field: string): Choice[] {
  const option = definition?.options.find((entry) => (entry as { id?: string }).id === field) as
    { choices?: Choice[] } | undefined;
  return option?.choices ?? [];
}

describe("the Companion module against the daemon", () => {
  let daemon: Daemon;
  let host: CompanionHost | undefined;

  beforeAll(async () => {
    daemon = await Daemon.start();
    await daemon.connectMock();
  });

  afterEach(async () => {
    await host?.stop();
    host = undefined;
    await daemon.request("PUT", "/api/v1/presets", { presets: [] });
  });

  afterAll(async () => {
    await daemon?.remove();
  });

  async function startHost(): Promise<CompanionHost> {
    host = await CompanionHost.start({ host: "127.0.0.1", port: daemon.port });
    await host.waitFor("status ok", () => host?.lastStatus?.status === "ok");
    return host;
  }

  it("shows connecting, then ok once it follows the daemon, with the switcher's name", async () => {
    const companion = await startHost();
    expect(companion.statuses[0]?.status).toBe("connecting");
    await companion.waitFor("the variables", () => companion.variables.get("connection") === "ok");
    await companion.waitFor(
      "the switcher's name",
      () => companion.variables.get("switcher") === "Isoquad Simulated Switcher",
    );
  });

  it("keeps the preset dropdown in step with presets created, renamed and deleted through the daemon", async () => {
    const companion = await startHost();
    const id = await daemon.createPreset("Two Up", TWO_UP);
    const listed = (label: string) => () =>
      choicesOf(
        companion.actions.find((action) => action.id === "recall_preset"),
        "preset",
      ).some((choice) => choice.id === id && choice.label === label);
    await companion.waitFor("the new preset in the dropdown", listed("Two Up"));
    await daemon.renamePreset(id, "Two Up Wide");
    // The feedbacks' dropdowns and the ready-made buttons follow in the same turn.
    const feedbackChoices = () =>
      choicesOf(
        companion.feedbacks.find((feedback) => feedback.id === "preset_live"),
        "preset",
      );
    const renamed = () =>
      listed("Two Up Wide")() &&
      feedbackChoices().some((choice) => choice.label === "Two Up Wide") &&
      companion.presets.find((preset) => preset.id === `preset_${id}`)?.name === "Two Up Wide";
    await companion.waitFor("the new name in the dropdowns and presets", renamed);
    await daemon.request("DELETE", `/api/v1/presets/${id}`);
    await companion.waitFor(
      "the preset gone",
      () => !listed("Two Up Wide")() && !companion.presets.some((preset) => preset.id === `preset_${id}`),
    );
  });

  it("recalls a preset from the dropdown and ends on its layout, and by name", async () => {
    const twoUp = await daemon.createPreset("Two Up", TWO_UP);
    await daemon.createPreset("Single", SINGLE);
    const companion = await startHost();
    await companion.waitFor("the presets", () => companion.presets.length === 2);
    const live = companion.addFeedback("preset_live", { preset: twoUp, superSource: "any" });
    await companion.waitFor("the feedback off", () => companion.feedbackValues.get(live) === false);

    await companion.runAction("recall_preset", { preset: twoUp, duration: "" });
    await companion.waitFor("Two Up on air", () => companion.feedbackValues.get(live) === true);
    expect(await daemon.superSource(0)).toEqual(TWO_UP.boxes);
    await companion.waitFor("the variable", () => companion.variables.get("live_preset_1") === "Two Up");

    await companion.runAction("recall_preset_by_name", { name: " Single ", duration: "" });
    await companion.waitFor("Single on air", () => companion.variables.get("live_preset_1") === "Single");
    expect(await daemon.superSource(0)).toEqual(SINGLE.boxes);
    expect(companion.feedbackValues.get(live)).toBe(false);
  });

  it("refuses recalls the daemon refuses, with the daemon's reason", async () => {
    const companion = await startHost();
    await expect(
      companion.runAction("recall_preset_by_name", { name: "Nobody", duration: "" }),
    ).rejects.toThrow(
      'recalling the preset named "Nobody" failed: the daemon answered 404: no preset is named "Nobody"',
    );
    await expect(
      companion.runAction("recall_preset_by_name", { name: "Nobody", duration: "soon" }),
    ).rejects.toThrow('duration "soon" is not a whole number of milliseconds');
  });

  it("lights the live feedback when another client recalls, and puts it out when the layout changes", async () => {
    const id = await daemon.createPreset("Two Up", TWO_UP);
    const companion = await startHost();
    await companion.waitFor("the preset", () =>
      companion.presets.some((preset) => preset.id === `preset_${id}`),
    );
    const live = companion.addFeedback("preset_live", { preset: id, superSource: 0 });
    const running = companion.addFeedback("recall_running", { superSource: "any" });
    await companion.waitFor("the feedback off", () => companion.feedbackValues.get(live) === false);

    await daemon.request("POST", `/api/v1/presets/${id}/recall`);
    await companion.waitFor("the recall running", () => companion.feedbackValues.get(running) === true);
    await companion.waitFor("the feedback on", () => companion.feedbackValues.get(live) === true);
    await companion.waitFor("the recall over", () => companion.feedbackValues.get(running) === false);

    await daemon.request("POST", "/api/v1/recalls", {
      live: true,
      superSource: SINGLE,
      motion: { masterDurationMs: 0 },
    });
    await companion.waitFor("the feedback off again", () => companion.feedbackValues.get(live) === false);
    await companion.waitFor("the variable emptied", () => companion.variables.get("live_preset_1") === "");
  });

  it("draws a preset's layout as the button's picture, with the pixels Companion draws the button with", async () => {
    // A box in the middle of each quarter of the frame, clear of its corners.
    const fourBoxes = layout([
      { x: -800, y: 450, size: 400 },
      { x: 800, y: 450, size: 400 },
      { x: -800, y: -450, size: 400 },
      { x: 800, y: -450, size: 400 },
    ]);
    const id = await daemon.createPreset("Four boxes", fourBoxes);
    const companion = await startHost();
    await companion.waitFor("the preset", () =>
      companion.presets.some((preset) => preset.id === `preset_${id}`),
    );
    const decode = (png64: string | undefined) => decodePng(Buffer.from(png64 ?? "", "base64"));
    const fill = (index: number) => [
      ...BOX_COLOURS[index]!.map((channel, at) =>
        Math.round(BACKGROUND[at]! * (1 - FILL_OPACITY) + channel * FILL_OPACITY),
      ),
      255,
    ];

    // Companion asks for the area under a button's top bar, 72 × 58, and draws the button at
    // four times that: the picture has those pixels.
    const feedback = companion.addFeedback("preset_picture", { preset: id }, { width: 72, height: 58 });
    await companion.waitFor("the picture", () => companion.feedbackValues.get(feedback) !== undefined);
    const image = decode((companion.feedbackValues.get(feedback) as { png64?: string }).png64);
    expect([image.width, image.height]).toEqual([288, 232]);
    // The 16:9 frame is 288 × 162 px from row 35; the boxes' centres are a quarter of it in.
    const centres = [
      [72, 75],
      [216, 75],
      [72, 156],
      [216, 156],
    ];
    for (const [index, [x, y]] of centres.entries()) {
      expect(pixelAt(image, x!, y!), `box ${index + 1}`).toEqual(fill(index));
    }
    // Box 1's outline is 7.2 px wide at this size, from x 10.8 to 18: solid inside, ground beside.
    expect(pixelAt(image, 14, 75), "box 1's outline").toEqual([...BOX_COLOURS[0]!, 255]);
    expect(pixelAt(image, 9, 75), "the ground left of it").toEqual([...BACKGROUND, 255]);
    expect(pixelAt(image, 0, 35), "the frame's top left corner").toEqual([...BACKGROUND, 255]);
    expect(pixelAt(image, 287, 196), "the frame's bottom right corner").toEqual([...BACKGROUND, 255]);
    expect(pixelAt(image, 0, 34)[3], "transparent above the frame").toBe(0);

    // A button without a top bar, and the ready-made button's picture, at four times their areas.
    const square = companion.addFeedback("preset_picture", { preset: id }, { width: 72, height: 72 });
    await companion.waitFor("the square picture", () => companion.feedbackValues.get(square) !== undefined);
    const squareImage = decode((companion.feedbackValues.get(square) as { png64?: string }).png64);
    expect([squareImage.width, squareImage.height]).toEqual([288, 288]);
    const ready = companion.presets.find((preset) => preset.id === `preset_${id}`);
    const readyImage = decode((ready as { style?: { png64?: string } } | undefined)?.style?.png64);
    expect([readyImage.width, readyImage.height]).toEqual([288, 232]);
  });

  it("draws the look a preset sets, as the daemon's preset list carries it: borders in their colour, the art behind or over the boxes", async () => {
    // Box 1 in the middle of the frame's left half; the rest of the frame is bare.
    const left = layout([{ x: -800, y: 0, size: 400 }]);
    const art = {
      fillSource: 3010,
      keySource: 3011,
      preMultiplied: true,
      clip: 0,
      gain: 0,
      invertKey: false,
    };
    // A blue border for the SuperSource, 1.00 outside the box's edge; a red one of box 1's own.
    const blue = { hue: 2400, saturation: 1000, luma: 500 };
    const whole = await daemon.createPreset("Whole border", {
      ...left,
      art: { ...art, placement: "background" },
      border: {
        enabled: true,
        bevel: "none",
        outerWidth: 100,
        innerWidth: 0,
        outerSoftness: 0,
        innerSoftness: 0,
        bevelSoftness: 0,
        bevelPosition: 0,
        lightSourceDirection: 0,
        lightSourceAltitude: 0,
        ...blue,
      },
    });
    const own = await daemon.createPreset("Own border", {
      ...left,
      art: { ...art, placement: "foreground" },
      boxes: left.boxes.map((box) => ({
        ...box,
        border: {
          enabled: box.id === 0,
          outerWidthHorizontal: 4096,
          outerWidthVertical: 4096,
          innerWidthLeft: 0,
          innerWidthRight: 0,
          innerWidthTop: 0,
          innerWidthBottom: 0,
          hue: 0,
          saturation: 1000,
          luma: 500,
        },
      })),
    });
    const companion = await startHost();
    await companion.waitFor("the presets", () => companion.presets.length === 2);
    const picture = async (preset: string) => {
      const feedback = companion.addFeedback("preset_picture", { preset }, { width: 72, height: 58 });
      await companion.waitFor("the picture", () => companion.feedbackValues.get(feedback) !== undefined);
      return decodePng(
        Buffer.from((companion.feedbackValues.get(feedback) as { png64: string }).png64, "base64"),
      );
    };
    // The 16:9 frame is 288 × 162 px from row 35: box 1 spans x 14.4 to 129.6 and rows 83.6 to
    // 148.4, and 1.00 is 9 px, so the border covers x 5.4 to 14.4 beside it. Pixel (9, 110) lies
    // between two stripes of the art's hatching (each 6 px of every 18 along x + y from the frame's
    // corner), so art over the boxes leaves the border's own colour there.
    const [wholeImage, ownImage] = [await picture(whole), await picture(own)];
    expect(pixelAt(wholeImage, 9, 110), "the SuperSource's border").toEqual([0, 0, 255, 255]);
    expect(pixelAt(ownImage, 9, 110), "box 1's own border").toEqual([255, 0, 0, 255]);
    expect(pixelAt(ownImage, 9, 116), "box 1's border under a stripe of the art").not.toEqual([
      255, 0, 0, 255,
    ]);
    // Its top side is as wide, over rows 74.6 to 83.6; above it (and between stripes) the frame is bare.
    expect(pixelAt(ownImage, 9, 76), "box 1's border above it").toEqual([255, 0, 0, 255]);
    expect(pixelAt(ownImage, 9, 70), "nothing above the border").toEqual([...BACKGROUND, 255]);

    // The art is hatched over the bare frame; behind the boxes it leaves box 1 as it is, over
    // them it hatches box 1 too.
    const row = (image: typeof wholeImage, y: number, from: number, to: number) =>
      Array.from({ length: to - from }, (_, at) => pixelAt(image, from + at, y).join());
    const background = [...BACKGROUND, 255].join();
    expect(
      row(wholeImage, 60, 150, 280).some((pixel) => pixel !== background),
      "art on the bare frame",
    ).toBe(true);
    const boxFill = [
      ...BOX_COLOURS[0]!.map((c, at) => Math.round(BACKGROUND[at]! * (1 - FILL_OPACITY) + c * FILL_OPACITY)),
      255,
    ].join();
    expect(new Set(row(wholeImage, 116, 30, 110)), "box 1 in front of the art").toEqual(new Set([boxFill]));
    expect(new Set(row(ownImage, 116, 30, 110)).size, "the art over box 1").toBeGreaterThan(1);
  });

  it("shows connecting while the daemon restarts, then ok, and follows it again", async () => {
    const id = await daemon.createPreset("Two Up", TWO_UP);
    await daemon.request("POST", `/api/v1/presets/${id}/recall`, { durationMs: 0 });
    const companion = await startHost();
    const live = companion.addFeedback("preset_live", { preset: id, superSource: "any" });
    const connected = companion.addFeedback("connected", { to: "switcher" });
    const both = () =>
      companion.feedbackValues.get(live) === true && companion.feedbackValues.get(connected) === true;
    await companion.waitFor("on air and connected", both);
    const seen = companion.statuses.length;

    await daemon.restart();
    await companion.waitFor("the switcher connected again", () => {
      return companion.statuses.length > seen && companion.feedbackValues.get(connected) === true;
    });
    const after = companion.statuses.slice(seen).map((entry) => entry.status);
    expect(after.filter((status, index) => status !== after[index - 1])).toEqual(["connecting", "ok"]);
    expect(companion.feedbackHistory.get(connected)).toContain(false);

    // The restarted simulated switcher shows its own first layout; the module follows the new
    // daemon, so a recall there lights the button again.
    await daemon.request("POST", `/api/v1/presets/${id}/recall`, { durationMs: 0 });
    await companion.waitFor("on air again", both);
    const history = companion.feedbackHistory.get(live) ?? [];
    expect(history.slice(history.indexOf(true)), "on, off while away, on again").toContain(false);
  });

  it("shows unreachable when nothing answers", async () => {
    // Nothing listens on the discard port here.
    host = await CompanionHost.start({ host: "127.0.0.1", port: 9 });
    const companion = host;
    await companion.waitFor("unreachable", () => {
      return (
        companion.lastStatus?.status === "connection_failure" &&
        companion.variables.get("connection") === "unreachable"
      );
    });
    expect(companion.lastStatus?.message).toContain("cannot reach the daemon at http://127.0.0.1:9");
  });
});
