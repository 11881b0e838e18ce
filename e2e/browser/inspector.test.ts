import { describe, expect, it } from "vitest";
import { numberIn, useStagePage, visibleRect } from "./harness";

const session = useStagePage();

const field = (name: string) => session.page.getByRole("spinbutton", { name, exact: true });
const button = (name: string) => session.page.getByRole("button", { name, exact: true });

async function crops() {
  return Promise.all(
    ["Top crop value", "Right crop value", "Bottom crop value", "Left crop value"].map((name) =>
      numberIn(field(name)),
    ),
  );
}

/** The crop frame inside its border, where the segment and the handles are placed. */
function innerFrame() {
  return session.page.getByRole("group", { name: "Crop editor" }).evaluate((element) => {
    const r = element.getBoundingClientRect();
    return {
      left: r.left + element.clientLeft,
      top: r.top + element.clientTop,
      width: element.clientWidth,
      height: element.clientHeight,
    };
  });
}

describe("inspector", () => {
  it("shapes the default box with the aspect shortcuts", async () => {
    const { page } = session;
    await button("4:3").click();
    expect(await crops()).toEqual([0, 4000, 0, 4000]);
    expect(await numberIn(field("Crop aspect width"))).toBe(4);
    expect(await numberIn(field("Crop aspect height"))).toBe(3);
    await expect(page.getByText("UHD: 2880 x 2160").count()).resolves.toBe(1);
    await expect(page.getByText("HD: 1440 x 1080").count()).resolves.toBe(1);
    await expect(button("4:3").getAttribute("class")).resolves.toBe("active");
    await expect(button("Unlock crop aspect ratio").getAttribute("title")).resolves.toBe(
      "Unlock crop aspect ratio",
    );
    await button("1:1").click();
    expect(await crops()).toEqual([0, 7000, 0, 7000]);
    await expect(page.getByText("UHD: 2160 x 2160").count()).resolves.toBe(1);
    await button("Unlock crop aspect ratio").click();
    await expect(button("Lock crop aspect ratio").count()).resolves.toBe(1);
    expect(await numberIn(field("Crop aspect width"))).toBe(9);
  });

  it("grows the box when the crop editor's top handle crops under a 16:9 lock", async () => {
    const { page } = session;
    await button("16:9").click();
    const frame = await innerFrame();
    const handle = await button("Adjust top crop").boundingBox();
    if (!handle) throw new Error("crop editor not shown");
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    expect(await crops()).toEqual([0, 0, 0, 0]);
    await page.mouse.move(handle.x + handle.width / 2, frame.top + frame.height * 0.25);
    await page.mouse.up();
    expect(await crops()).toEqual([4500, 4000, 0, 4000]);
    expect(await numberIn(field("Size value"))).toBe(533);
    expect(await numberIn(field("X value"))).toBe(0);
    expect(await numberIn(field("Y value"))).toBe(120);
  });

  it("slides the cropped segment and keeps the visible picture in place", async () => {
    const { page } = session;
    await button("4:3").click();
    const frame = await innerFrame();
    const segment = await button("Move cropped segment").boundingBox();
    if (!segment) throw new Error("crop editor not shown");
    const start = { x: segment.x + segment.width / 2, y: segment.y + segment.height / 2 };
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(start.x + frame.width, start.y);
    await page.mouse.up();
    expect(await crops()).toEqual([0, 0, 0, 8000]);
    expect(await numberIn(field("X value"))).toBe(-160);
  });

  it("types a crop under the lock without resizing the box", async () => {
    await button("16:9").click();
    await field("Top crop value").fill("4500");
    expect(await crops()).toEqual([4500, 4000, 0, 4000]);
    expect(await numberIn(field("Size value"))).toBe(400);
    expect(await numberIn(field("Y value"))).toBe(0);
  });

  it("scrubs number fields by dragging: 5 px a step, within their bounds", async () => {
    const { page } = session;
    const size = await field("Size value").boundingBox();
    if (!size) throw new Error("no size field");
    const at = { x: size.x + size.width / 2, y: size.y + size.height / 2 };
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x, at.y - 4);
    expect(await numberIn(field("Size value"))).toBe(400);
    await page.mouse.move(at.x, at.y - 23);
    await page.mouse.up();
    expect(await numberIn(field("Size value"))).toBe(404);
    expect((await visibleRect(page, 0))?.width).toBeCloseTo(387.84, 9);
    // Down past the minimum stops at 70.
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x, at.y + 2000);
    await page.mouse.up();
    expect(await numberIn(field("Size value"))).toBe(70);
    // A click without movement leaves the value and focuses the field.
    await page.mouse.click(at.x, at.y);
    expect(await numberIn(field("Size value"))).toBe(70);
    await expect(field("Size value").evaluate((input) => input === document.activeElement)).resolves.toBe(
      true,
    );
  });

  it("keeps the pose's number when a field is emptied", async () => {
    const { page } = session;
    await field("Size value").fill("");
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    expect(await numberIn(field("Size value"))).toBe(400);
    await expect(button("Undo").isDisabled()).resolves.toBe(true);
  });

  it("steps back and forward with the Undo and Redo buttons", async () => {
    await expect(button("Undo").isDisabled()).resolves.toBe(true);
    await field("X value").fill("100");
    await expect(button("Undo").isEnabled()).resolves.toBe(true);
    await button("Undo").click();
    expect(await numberIn(field("X value"))).toBe(0);
    await expect(button("Redo").isEnabled()).resolves.toBe(true);
    await button("Redo").click();
    expect(await numberIn(field("X value"))).toBe(100);
    await expect(button("Redo").isDisabled()).resolves.toBe(true);
  });

  it("shows only Enabled for a disabled box, and the source list for an enabled one", async () => {
    const { page } = session;
    await button("2").click();
    await expect(page.locator(".inspector h2").first().textContent()).resolves.toBe("Box 2");
    await expect(page.getByRole("checkbox", { name: "Enabled" }).isChecked()).resolves.toBe(false);
    await expect(page.getByRole("combobox", { name: "Source" }).count()).resolves.toBe(0);
    await expect(page.getByText("Scale & Crop").count()).resolves.toBe(0);
    await page.getByRole("checkbox", { name: "Enabled" }).check();
    const source = page.getByRole("combobox", { name: "Source" });
    await expect(source.inputValue()).resolves.toBe("2");
    await expect(source.locator("option").first().textContent()).resolves.toBe("0 \u00b7 Black");
    await source.selectOption("7");
    await field("Size value").fill("500");
    await expect(source.inputValue()).resolves.toBe("7");
    await button("Hide cut").click();
    await expect(button("Hide cut").getAttribute("class")).resolves.toBe("field-toggle scale-toggle active");
  });
});
