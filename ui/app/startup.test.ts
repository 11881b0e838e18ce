import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { StubShell } from "../shell/stub-shell";
import { configureDaemonClient } from "../daemon/client";
import { closePromptShown } from "../shows/close-prompt";
import { stopFollowingDaemon } from "../connection/connection";
import { generalError } from "../errors/errors";
import { availableVersion, updateDismissed, updateNotice } from "../update/update-check";
import { closeNetworkControl, networkDialogOpen, networkLoading } from "../network/network";
import { startUp } from "./startup";
import { MemoryStorage, StubDaemon } from "../daemon/stub-daemon";
import { UpdateCheckKind, checkForUpdates } from "../update/update-check";

const SHELL_EVENTS = [
  "native-menu-open-show",
  "native-menu-open-recent",
  "native-menu-save-show",
  "native-close-requested",
  "native-quit-requested",
  "native-menu-check-for-updates",
  "native-menu-network-control",
  "native-menu-take-live-layout",
  "native-show-dropped",
  "native-drop-refused",
];

let daemon: StubDaemon;
let shell: StubShell;

beforeAll(async () => {
  daemon = await StubDaemon.start();
});
afterAll(() => daemon.close());
beforeEach(() => {
  daemon.requests.length = 0;
  daemon.handler = (request) => {
    if (request.path === "/api/v1/status")
      return { status: 200, body: { mode: "mock", connection: "disconnected", updatedAt: "" } };
    if (request.path === "/api/v1/settings") return { status: 200, body: { frameRateHz: 50 }, delayMs: 100 };
    if (request.path === "/api/v1/presets") return { status: 200, body: [] };
    return { status: 404 };
  };
  configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
  shell = new StubShell();
  shell.answers["get_app_version"] = () => "1.0.5";
  shell.answers["app.get_update_urls"] = () => ({
    feed: "http://updates.test/isoquad/latest.json",
    downloadPage: "http://updates.test/isoquad",
  });
  shell.answers["http.fetch"] = () => ({ status: 404, statusText: "", headers: {}, body: "" });
  shell.answers["get_most_recent_file"] = () => null;
  availableVersion.value = undefined;
  updateNotice.value = undefined;
  updateDismissed.value = false;
  closePromptShown.value = false;
});
afterEach(() => {
  stopFollowingDaemon();
  vi.unstubAllGlobals();
});

describe("start-up inside the shell", () => {
  it("listens to the shell's events, checks for updates, and reopens only once settings and presets are in", async () => {
    let answeredAtReopen: string[] = [];
    shell.answers["get_most_recent_file"] = () => {
      answeredAtReopen = daemon.answered.map((request) => request.path);
      return null;
    };
    shell.install();
    const started = startUp();
    expect(shell.calls("event.listen").map((args) => args.event)).toEqual(SHELL_EVENTS);
    expect(shell.commands()[0]).toBe("get_app_version");
    await vi.waitFor(() => expect(shell.commands()).toContain("get_most_recent_file"));
    // The settings answer is the slowest; the reopen waited for it.
    expect(answeredAtReopen).toEqual(expect.arrayContaining(["/api/v1/settings", "/api/v1/presets"]));
    started.tearDown();
  });

  it("stops listening on tear-down, also to registrations that complete only afterwards", async () => {
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    let next = 1;
    shell.answers["event.listen"] = async () => {
      const id = next++;
      // The later registrations are still on their way when the view goes.
      if (id > 3) await held;
      return id;
    };
    shell.install();
    const started = startUp();
    await vi.waitFor(() => expect(shell.calls("event.listen")).toHaveLength(SHELL_EVENTS.length));
    await new Promise((resolve) => setTimeout(resolve, 20));
    started.tearDown();
    await vi.waitFor(() => expect(shell.calls("event.unlisten")).toHaveLength(3));
    release();
    await vi.waitFor(() => expect(shell.calls("event.unlisten")).toHaveLength(SHELL_EVENTS.length));
    expect(
      shell
        .calls("event.unlisten")
        .map((args) => args.id as number)
        .sort((a, b) => a - b),
    ).toEqual(SHELL_EVENTS.map((_event, index) => index + 1));
    // Torn down before the loads finished: no show is reopened into a view that is gone.
    await started.settled;
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(shell.commands()).not.toContain("get_most_recent_file");
  });

  it("hands each event to its handler", async () => {
    shell.answers["approve_quit"] = () => null;
    shell.answers["http.fetch"] = () => ({
      status: 200,
      statusText: "OK",
      headers: {},
      body: '{"version":"1.0.5"}',
    });
    shell.install();
    const started = startUp();
    await started.settled;
    // Without the event stream, Take live layout reads the layout on air (here refused).
    shell.emit("native-menu-take-live-layout");
    await vi.waitFor(() => expect(generalError.value).toBe("Daemon returned 404"));
    expect(daemon.requests.map((request) => request.path)).toContain("/api/v1/state");
    shell.emit("native-quit-requested");
    shell.emit("native-menu-check-for-updates");
    shell.emit("native-drop-refused", "still.png is not an Isoquad show (.isoquad)");
    await vi.waitFor(() => expect(shell.commands()).toContain("approve_quit"));
    await vi.waitFor(() => expect(updateNotice.value).toBe("Isoquad 1.0.5 is up to date."));
    expect(generalError.value).toBe("still.png is not an Isoquad show (.isoquad)");
    // The daemon's window secret is asked for when Network Control first needs it, never at start-up.
    expect(shell.commands()).not.toContain("daemon.get_window_secret");
    shell.answers["daemon.get_window_secret"] = () => "5ec7e7".padEnd(64, "0");
    shell.emit("native-menu-network-control");
    // Opened before the first picture, the dialog's code loads first, with the rest of the view.
    await vi.waitFor(() => expect(networkDialogOpen.value).toBe(true), { timeout: 10_000 });
    await vi.waitFor(() =>
      expect(daemon.requests.map((request) => request.path)).toContain("/api/v1/network"),
    );
    const network = daemon.requests.find((request) => request.path === "/api/v1/network");
    expect(network?.headers["isoquad-window-secret"]).toBe("5ec7e7".padEnd(64, "0"));
    // Its answers are in before the dialog closes, so that nothing of them reaches the next test.
    await vi.waitFor(() => expect(networkLoading.value).toBe(false));
    closeNetworkControl();
    started.tearDown();
  });

  it("shows what the shell found on the daemon's port", async () => {
    const notice =
      "Another program (nginx, process 7) holds the daemon's port 8090, so Isoquad cannot reach its daemon";
    shell.answers["get_daemon_port_notice"] = () => notice;
    shell.install();
    const started = startUp();
    await vi.waitFor(() => expect(generalError.value).toBe(notice));
    started.tearDown();
  });
});

describe("start-up in a browser", () => {
  it("asks the shell for nothing and shows no prompt without the debug query", async () => {
    const started = startUp();
    await started.settled;
    expect(closePromptShown.value).toBe(false);
    started.tearDown();
  });

  it("shows the close prompt with the debug query", async () => {
    vi.stubGlobal("location", { search: "?debug-dirty-prompt" });
    const started = startUp();
    expect(closePromptShown.value).toBe(true);
    started.tearDown();
  });
});

describe("checkForUpdates", () => {
  const feed = (status: number, body: string) => () => ({ status, statusText: "", headers: {}, body });

  it.each([
    // newer: the panel names the version, also after a dismissal
    ["a newer feed, silent", feed(200, '{"version":"1.0.10"}'), UpdateCheckKind.Silent, "1.0.10", undefined],
    ["a newer feed, asked", feed(200, '{"version":"2"}'), UpdateCheckKind.Asked, "2", undefined],
    // the same version: only an asked check answers
    [
      "an equal feed, asked",
      feed(200, '{"version":"1.0.5"}'),
      UpdateCheckKind.Asked,
      undefined,
      "up to date",
    ],
    ["an equal feed, silent", feed(200, '{"version":"1.0.5"}'), UpdateCheckKind.Silent, "kept", "kept"],
    // failures change nothing, even when asked
    ["a 404", feed(404, '{"version":"9"}'), UpdateCheckKind.Asked, "kept", "kept"],
    ["a body without version", feed(200, "{}"), UpdateCheckKind.Asked, "kept", "kept"],
    ["a body that is not JSON", feed(200, "<html>"), UpdateCheckKind.Asked, "kept", "kept"],
    [
      "an unreachable host",
      () => {
        throw "Connection refused";
      },
      UpdateCheckKind.Asked,
      "kept",
      "kept",
    ],
  ])("%s", async (_case, answer, kind, version, notice) => {
    availableVersion.value = "kept";
    updateNotice.value = "kept";
    updateDismissed.value = true;
    shell.answers["http.fetch"] = answer;
    shell.install();
    await checkForUpdates(kind);
    expect(shell.calls("http.fetch")).toEqual([
      { url: "http://updates.test/isoquad/latest.json", method: "GET", headers: {} },
    ]);
    expect(availableVersion.value).toBe(version);
    expect(updateNotice.value).toBe(notice === "up to date" ? "Isoquad 1.0.5 is up to date." : notice);
    expect(updateDismissed.value).toBe(version === "kept");
  });
});
