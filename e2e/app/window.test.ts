import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { afterEach, describe, expect, it } from "vitest";
import { RunningApp } from "./app";

const run = promisify(execFile);

let app: RunningApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

describe("the main window", () => {
  it("shows the page set from the shell's scheme under the configured title, maximized", async () => {
    app = await RunningApp.launch();
    expect(await app.driver.getCurrentUrl()).toBe("isoquad://localhost/index.html");
    // The page sets a document title of its own; the window keeps the configured one.
    const { stdout } = await run("xdotool", ["getwindowname", await app.windowId()], { env: app.env });
    expect(stdout.trim()).toBe("Isoquad");
    expect(await app.driver.getTitle()).not.toBe("Isoquad");
    const rect = await app.driver.manage().window().getRect();
    expect(rect.width).toBeGreaterThan(1200);
    expect(await app.value("get_app_version")).toBe("1.0.5");
  });

  it("serves every request on the scheme from the embedded table with a Content-Type", async () => {
    app = await RunningApp.launch();
    const answers = (await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all(["/", "/index.html", "/favicon.svg", "/no/such/page"].map(async (path) => {
        const response = await fetch(path);
        const body = await response.text();
        return [path, response.status, response.headers.get("content-type"), body.includes('id="app"')];
      })).then(done, (error) => done(String(error)));`)) as Array<[string, number, string, boolean]>;
    expect(answers).toEqual([
      ["/", 200, "text/html", true],
      ["/index.html", 200, "text/html", true],
      ["/favicon.svg", 200, "image/svg+xml", false],
      ["/no/such/page", 200, "text/html", true],
    ]);
  });

  it("gives the page a working local storage on its own origin", async () => {
    app = await RunningApp.launch();
    const stored = await app.driver.executeScript(`
      localStorage.setItem("isoquad.test", "kept");
      return [location.origin, localStorage.getItem("isoquad.test")];`);
    expect(stored).toEqual(["isoquad://localhost", "kept"]);
  });

  it("rejects unknown commands and bad arguments with the shell's error text", async () => {
    app = await RunningApp.launch();
    expect(await app.call("no_such_command")).toEqual({
      ok: false,
      error: "unknown command `no_such_command`",
    });
    const missingPath = await app.call("record_recent_file", {});
    expect(missingPath.ok).toBe(false);
    const notAString = await app.call("record_recent_file", { path: 7 });
    expect(notAString.ok).toBe(false);
    expect(await app.value("get_most_recent_file")).toBeNull();
  });
});
