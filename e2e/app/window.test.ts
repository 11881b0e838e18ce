import { afterEach, describe, expect, it } from "vitest";
import { RunningApp } from "./app";

let app: RunningApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

describe("the main window", () => {
  it("shows the page set from the shell's scheme under the configured title", async () => {
    app = await RunningApp.launch();
    expect(await app.driver.getCurrentUrl()).toBe("isoquad://localhost/index.html");
    expect(await app.driver.getTitle()).not.toBe("");
    expect(await app.value("get_app_version")).toBe("1.0.5");
  });
});
