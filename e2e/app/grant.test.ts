import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { makeFolders, removeFolder, RunningApp, waitFor } from "./app";

// The e2e build's update host (ISOQUAD_UPDATE_BASE_URL of the e2e preset).
const UPDATE_HOST = "http://127.0.0.1:8091";
const FEED = `${UPDATE_HOST}/isoquad/latest.json`;
const DOWNLOAD_PAGE = `${UPDATE_HOST}/isoquad`;

let app: RunningApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

let feedServer: Server;
const feedRequests: string[] = [];
beforeAll(async () => {
  feedServer = createServer((request, response) => {
    feedRequests.push(request.url ?? "");
    if (request.url === "/isoquad/latest.json") {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end('{"version":"1.0.6"}');
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve, reject) => {
    feedServer.once("error", reject);
    feedServer.listen(8091, "127.0.0.1", () => resolve());
  });
});
afterAll(() => new Promise<void>((resolve) => feedServer.close(() => resolve())));

describe("what the grant refuses", () => {
  let shared: RunningApp;
  beforeAll(async () => {
    shared = await RunningApp.launch();
    // The page's own update check at start-up comes first; the refusals below must add none.
    await waitFor(() => feedRequests.includes("/isoquad/latest.json"), 20_000, "the start-up update check");
  });
  afterAll(() => shared.close());

  it.each([
    ["another path on the update host", "http.fetch", { url: `${UPDATE_HOST}/isoquad/other.json` }],
    ["the feed on another host", "http.fetch", { url: "http://localhost:8091/isoquad/latest.json" }],
    ["another URL for the opener", "opener.open_url", { url: `${UPDATE_HOST}/isoquad/evil` }],
    ["a file URL for the opener", "opener.open_url", { url: "file:///etc/passwd" }],
    ["reading a file that was never picked", "fs.read_text_file", { path: "/etc/passwd" }],
    [
      "writing outside the file scope",
      "fs.write_text_file",
      { path: "/tmp/isoquad-refused.txt", contents: "x" },
    ],
    ["starting a program", "process.spawn", { program: "/bin/sh", args: ["-c", "true"] }],
    ["a window operation outside the list", "window.set_title", { title: "Hijacked" }],
    ["removing a file", "fs.remove", { path: "/tmp" }],
  ])("refuses %s", async (_case, command, args) => {
    const requestsBefore = feedRequests.length;
    const answer = await shared.call(command, args);
    expect(answer).toEqual({ ok: false, error: expect.stringMatching(/.+/) });
    expect(feedRequests.length).toBe(requestsBefore);
  });

  it("refuses a path that climbs out of the application folder", async () => {
    const answer = await shared.call("fs.read_text_file", {
      path: `${shared.folders.appData}/../../../../../../etc/passwd`,
    });
    expect(answer.ok).toBe(false);
  });
});

describe("what the grant admits", () => {
  it("reads the file picked in the open dialog and writes the path picked in the save dialog", async () => {
    const folders = makeFolders();
    const picked = join(folders.shows, "picked.isoquad");
    const target = join(folders.shows, "saved show.isoquad");
    writeFileSync(picked, '{"schemaVersion":1}');
    app = await RunningApp.launch({ folders, dialogAnswers: [picked, target, ""] });

    expect((await app.call("fs.read_text_file", { path: picked })).ok).toBe(false);
    expect(await app.value("dialog.open", { filters: [{ name: "Shows", extensions: ["isoquad"] }] })).toBe(
      picked,
    );
    expect(await app.value("fs.read_text_file", { path: picked })).toBe('{"schemaVersion":1}');

    expect(await app.value("dialog.save", { defaultPath: "show.isoquad" })).toBe(target);
    expect(await app.value("fs.write_text_file", { path: target, contents: "first" })).toBeNull();
    expect(await app.value("fs.write_text_file", { path: target, contents: "ünïcode second" })).toBeNull();
    expect(readFileSync(target, "utf8")).toBe("ünïcode second");
    // The write went through a temporary file that is gone again.
    expect(readdirSync(folders.shows).sort()).toEqual(["picked.isoquad", "saved show.isoquad"]);

    // A cancelled dialog answers null and admits nothing.
    expect(await app.value("dialog.open")).toBeNull();
  });

  it("reports a failed write with the system's text and keeps the old file", async () => {
    const folders = makeFolders();
    const locked = join(folders.shows, "locked");
    mkdirSync(locked);
    const target = join(locked, "show.isoquad");
    writeFileSync(target, "old");
    chmodSync(locked, 0o500);
    app = await RunningApp.launch({ folders, dialogAnswers: [target] });
    await app.value("dialog.save");
    const answer = await app.call("fs.write_text_file", { path: target, contents: "new" });
    chmodSync(locked, 0o700);
    // Root ignores folder permissions; the check only means something for other users.
    if (process.getuid?.() !== 0) {
      expect(answer).toEqual({ ok: false, error: expect.stringContaining("Permission denied") });
      expect(readFileSync(target, "utf8")).toBe("old");
    }
  });

  it("reads a recent file in a later run without picking it again", async () => {
    const folders = makeFolders();
    const listed = join(folders.shows, "listed.isoquad");
    const unlisted = join(folders.shows, "unlisted.isoquad");
    writeFileSync(listed, "listed show");
    writeFileSync(unlisted, "unlisted show");
    app = await RunningApp.launch({ folders, dialogAnswers: [listed] });
    expect((await app.call("record_recent_file", { path: listed })).ok).toBe(false);
    expect(await app.value("dialog.open")).toBe(listed);
    await app.value("record_recent_file", { path: listed });
    await app.post("approve_quit");
    expect((await app.exit).code).toBe(0);
    await app.close("keep");

    app = await RunningApp.launch({ folders });
    expect(await app.value("get_most_recent_file")).toBe(listed);
    expect(await app.value("fs.read_text_file", { path: listed })).toBe("listed show");
    expect((await app.call("fs.read_text_file", { path: unlisted })).ok).toBe(false);
    // Readable, not writable.
    expect((await app.call("fs.write_text_file", { path: listed, contents: "x" })).ok).toBe(false);
    removeFolder(folders.root);
  });

  it("fetches the update feed through the shell's HTTP client", async () => {
    app = await RunningApp.launch();
    const response = (await app.value("http.fetch", { url: FEED })) as { status: number; body: string };
    expect(response.status).toBe(200);
    expect(JSON.parse(response.body)).toEqual({ version: "1.0.6" });
  });

  it("opens the download page with the system's default handler", async () => {
    const folders = makeFolders();
    // A browser of the test's own, registered as the default handler for http in its XDG folders.
    const opened = join(folders.root, "opened.txt");
    const browser = join(folders.root, "fake-browser.sh");
    writeFileSync(browser, `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`);
    chmodSync(browser, 0o755);
    mkdirSync(join(folders.data, "applications"));
    writeFileSync(
      join(folders.data, "applications", "isoquad-test-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;\n`,
    );
    writeFileSync(
      join(folders.config, "mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=isoquad-test-browser.desktop\n",
    );
    app = await RunningApp.launch({ folders });
    expect(await app.value("opener.open_url", { url: DOWNLOAD_PAGE })).toBeNull();
    await waitFor(() => {
      try {
        return readFileSync(opened, "utf8") === DOWNLOAD_PAGE;
      } catch {
        return false;
      }
    }, 10_000);
  });
});
