import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StubShell } from "../shell/stub-shell";
import { NO_SECRET, secretInFragment, windowSecret } from "./window-secret";

const SECRET = "a1".repeat(32);
const OTHER = "b2".repeat(32);

describe("the secret in the address the daemon prints", () => {
  it.each([
    [`#window-secret=${SECRET}`, SECRET],
    [`#debug&window-secret=${SECRET}`, SECRET],
    [`window-secret=${SECRET}`, SECRET],
    // what is not the daemon's secret is not sent
    ["", undefined],
    ["#window-secret=", undefined],
    [`#window-secret=${SECRET.slice(2)}`, undefined],
    [`#window-secret=${SECRET.toUpperCase()}`, undefined],
    [`#window-secret=${SECRET}00`, undefined],
    [`#secret=${SECRET}`, undefined],
  ])("%j holds %j", (hash, secret) => {
    expect(secretInFragment(hash)).toBe(secret);
  });
});

describe("where the page finds it", () => {
  let shell: StubShell;
  beforeEach(() => {
    shell = new StubShell();
    windowSecret.forget();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    windowSecret.forget();
  });

  it("asks the shell once, when first needed, and again only after it was forgotten", async () => {
    shell.answers["daemon.get_window_secret"] = () => SECRET;
    shell.install();
    vi.stubGlobal("location", { hash: "" });
    expect(shell.commands()).toEqual([]);
    expect(await Promise.all([windowSecret.get(), windowSecret.get()])).toEqual([SECRET, SECRET]);
    expect(shell.commands()).toEqual(["daemon.get_window_secret"]);
    windowSecret.forget();
    shell.answers["daemon.get_window_secret"] = () => OTHER;
    expect(await windowSecret.get()).toBe(OTHER);
  });

  it("asks the shell again after it could not answer", async () => {
    shell.answers["daemon.get_window_secret"] = () => {
      throw "the daemon has not made its secret yet";
    };
    shell.install();
    vi.stubGlobal("location", { hash: "" });
    await expect(windowSecret.get()).rejects.toBe("the daemon has not made its secret yet");
    shell.answers["daemon.get_window_secret"] = () => SECRET;
    expect(await windowSecret.get()).toBe(SECRET);
  });

  it("takes the development page's from its address, as the address is now", async () => {
    const location = { hash: `#window-secret=${SECRET}` };
    vi.stubGlobal("location", location);
    expect(await windowSecret.get()).toBe(SECRET);
    // Another daemon's address, opened in the same page.
    location.hash = `#window-secret=${OTHER}`;
    expect(await windowSecret.get()).toBe(OTHER);
  });

  it("says where to find it when there is neither", async () => {
    vi.stubGlobal("location", { hash: "" });
    await expect(windowSecret.get()).rejects.toThrow(NO_SECRET);
  });
});
