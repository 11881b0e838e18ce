import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterEach, describe, expect, it } from "vitest";
import { RunningApp, waitFor } from "./app";

const run = promisify(execFile);

let app: RunningApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

describe("the real GTK save dialog", () => {
  it("answers the path typed into it, and that path becomes writable", async () => {
    app = await RunningApp.launch();
    const target = join(app.folders.shows, "typed show.isoquad");
    const asked = app.call("dialog.save", { title: "Save Show", defaultPath: "Untitled.isoquad" });

    let dialog = "";
    await waitFor(
      async () => {
        const found = await run("xdotool", ["search", "--name", "^Save Show$"], { env: app!.env }).catch(
          () => null,
        );
        dialog = found?.stdout.trim().split("\n")[0] ?? "";
        return dialog !== "";
      },
      20_000,
      "the save dialog",
    );
    await run("xdotool", ["windowactivate", "--sync", dialog], { env: app.env }).catch(() => undefined);
    await run("xdotool", ["key", "--delay", "100", "ctrl+a"], { env: app.env });
    await run("xdotool", ["type", "--delay", "30", target], { env: app.env });
    await run("xdotool", ["key", "--delay", "100", "Return"], { env: app.env });

    expect(await asked).toEqual({ ok: true, value: target });
    expect(await app.value("fs.write_text_file", { path: target, contents: "saved" })).toBeNull();
    expect(readFileSync(target, "utf8")).toBe("saved");
  });
});
