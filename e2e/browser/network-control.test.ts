// The Network Control dialog against the real isoquad-daemon: access keys made, shown once, listed
// and revoked; the switch and the address chosen kept across a restart of the daemon and a reload
// of the page; a refusal in the daemon's words. The dialog opens from the application menu, which
// exists only in the shell, so the page gets a stand-in for the shell's message handler and the
// menu's event is sent through the page's own event dispatcher, as the shell sends it. The stand-in
// does not hand out the daemon's window secret: the page is opened at the address the daemon
// prints for the development server's page, which carries it, as a developer opens it.
//
// Turning network control on makes the daemon listen beyond 127.0.0.1: this file runs only inside
// the network namespace of e2e/browser/in-netns.sh (./test.sh browser runs the suite there), where
// 10.213.9.1 is the only such address and no real network is reached.
import { networkInterfaces } from "node:os";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { PAGE_URL, servePageOnDevOrigin, startDaemon, type Listening, type RunningDaemon } from "./daemon";
import { openPage, type Session } from "./harness";

const DAEMON_URL = "http://127.0.0.1:8090";
const NAMESPACE_ADDRESS = "10.213.9.1";

/** Refuses to go on outside the namespace, where the daemon would listen on a real network. */
function requireOwnNetworkNamespace(): void {
  const addresses = Object.values(networkInterfaces())
    .flat()
    .filter((entry) => entry !== undefined && !entry.internal && entry.family === "IPv4")
    .map((entry) => entry!.address);
  if (addresses.length !== 1 || addresses[0] !== NAMESPACE_ADDRESS) {
    throw new Error(
      `network-control.test.ts listens beyond 127.0.0.1 and runs only in the network namespace of ` +
        `e2e/browser/in-netns.sh (this computer has ${addresses.join(", ") || "no such address"})`,
    );
  }
}

// Put where the page looks for the shell before its script runs; it answers only what start-up asks.
const STAND_IN_SHELL = `
  let listener = 0;
  window.webkit = { messageHandlers: { isoquad: { postMessage: async ({ cmd }) => {
    if (cmd === "event.listen") return ++listener;
    if (cmd === "event.unlisten" || cmd === "get_most_recent_file") return null;
    throw cmd + " is not answered by this stand-in";
  } } } };`;

let pageServer: Listening;
let daemon: RunningDaemon;
let session: Session;
let page: Page;

beforeAll(async () => {
  requireOwnNetworkNamespace();
  pageServer = await servePageOnDevOrigin();
  daemon = await startDaemon();
  session = await openPage(daemon.developmentPage);
  page = session.page;
  await session.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: PAGE_URL });
  await page.addInitScript(STAND_IN_SHELL);
});
afterAll(async () => {
  await session?.close();
  await daemon?.stop();
  daemon?.remove();
  await pageServer?.close();
});
beforeEach(async () => {
  await reloadPage();
});
afterEach(() => {
  expect(session.errors).toEqual([]);
});

/** The page loaded anew at the address the daemon now running printed. */
async function reloadPage(): Promise<void> {
  // Through a blank page: an address that differs only in its fragment would not load the page again.
  await page.goto("about:blank");
  await page.goto(daemon.developmentPage);
  await page.waitForSelector(".stage canvas");
  // The page listens to the shell's events once start-up has run.
  await page.waitForFunction(
    () => typeof (window as unknown as Record<string, unknown>).__isoquadShellEvents__ === "function",
  );
}

/** "Network Control…" in the application menu, as the shell tells the page. */
async function chooseNetworkControl(): Promise<void> {
  await page.evaluate(() => {
    const dispatch = (window as unknown as Record<string, (event: string, payload: unknown) => void>)
      .__isoquadShellEvents__;
    dispatch!("native-menu-network-control", null);
  });
  await dialog().waitFor();
  await page.getByRole("switch", { name: "Allow control surfaces on the network" }).waitFor();
}

const dialog = () => page.getByRole("dialog", { name: "Network Control" });
const networkSwitch = () => dialog().getByRole("switch", { name: "Allow control surfaces on the network" });
const addressChoice = () => dialog().getByLabel("Address", { exact: true });
const keyRows = () => dialog().locator(".network-keys tbody tr");

/** What the daemon tells the window's page; the daemon serves these routes to no one else. */
async function fromWindow(path: string): Promise<unknown> {
  const response = await fetch(DAEMON_URL + path, {
    headers: { origin: PAGE_URL, "isoquad-window-secret": daemon.windowSecret },
  });
  expect(response.status).toBe(200);
  return response.json();
}

describe("access keys", () => {
  it("makes a key that is shown once and copied, lists it, and revokes it", async () => {
    await page.locator("#atem-host").focus();
    await chooseNetworkControl();
    await expect
      .poll(() => dialog().evaluate((element) => element.contains(document.activeElement)))
      .toBe(true);
    await expect.poll(() => dialog().getByText("No access keys yet.").isVisible()).toBe(true);

    await dialog().getByLabel("Key name").fill("Stream Deck");
    await dialog().getByRole("button", { name: "Create key" }).click();
    const shown = dialog().getByLabel("Access key for Stream Deck");
    await shown.waitFor();
    const key = await shown.inputValue();
    expect(key).toMatch(/^iqk_[A-Za-z0-9_-]{20,}$/);
    // The keyboard is on the key's copy button, which puts the key on the clipboard.
    const copy = dialog().getByRole("button", { name: "Copy the key for Stream Deck" });
    await expect.poll(() => copy.evaluate((button) => button === document.activeElement)).toBe(true);
    await page.keyboard.press("Enter");
    await expect.poll(() => copy.textContent()).toBe("Copied");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(key);

    await expect.poll(() => keyRows().count()).toBe(1);
    expect(await keyRows().first().locator("td").allTextContents()).toEqual([
      "Stream Deck",
      expect.stringMatching(/\d/),
      "Never",
      "Revoke",
    ]);
    const listed = (await fromWindow("/api/v1/access-keys")) as { name: string; key?: string }[];
    expect(listed.map((entry) => [entry.name, entry.key])).toEqual([["Stream Deck", undefined]]);

    // Escape closes the dialog and the keyboard goes back to where it was; the key is gone for good.
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("atem-host");
    await chooseNetworkControl();
    await expect.poll(() => keyRows().count()).toBe(1);
    expect(await page.content()).not.toContain(key);

    // Revoke asks for a second press.
    await dialog().getByRole("button", { name: "Revoke Stream Deck" }).click();
    await dialog().getByRole("button", { name: "Confirm revoke Stream Deck" }).click();
    await expect.poll(() => dialog().getByText("No access keys yet.").isVisible()).toBe(true);
    expect(await fromWindow("/api/v1/access-keys")).toEqual([]);
    // The keyboard stays in the dialog when the row it was on goes.
    expect(await dialog().evaluate((element) => element.contains(document.activeElement))).toBe(true);
  });

  it("names every control, and keeps Tab inside the dialog", async () => {
    await chooseNetworkControl();
    // Every control in the accessibility tree has a name.
    const tree = await dialog().ariaSnapshot();
    const controls = tree
      .split("\n")
      .filter((line) => /- (button|switch|textbox|combobox|checkbox)\b/.test(line));
    expect(controls.length).toBeGreaterThanOrEqual(9);
    for (const line of controls) expect(line).toMatch(/- \w+ "[^"]+"/);

    const walked = new Set<string>();
    for (let press = 0; press < 24; press++) {
      await page.keyboard.press(press % 5 === 4 ? "Shift+Tab" : "Tab");
      const focused = await page.evaluate(() => {
        const element = document.activeElement;
        return { inside: !!element?.closest(".network-dialog"), what: element?.outerHTML.slice(0, 60) ?? "" };
      });
      expect(focused.inside, focused.what).toBe(true);
      walked.add(focused.what);
    }
    // Round and back: the switch, the address, the port, the key name, the entry, the OSC port, Close.
    expect(walked.size).toBeGreaterThanOrEqual(7);
    await dialog().getByRole("button", { name: "Close" }).click();
    await dialog().waitFor({ state: "detached" });
  });
});

describe("the listener", () => {
  it("keeps the switch and the address chosen across a restart of the daemon and a reload", async () => {
    await chooseNetworkControl();
    await addressChoice().selectOption(NAMESPACE_ADDRESS);
    await networkSwitch().click();
    await expect
      .poll(() => dialog().getByText(`Listening on ${NAMESPACE_ADDRESS}:8091`).isVisible())
      .toBe(true);
    expect(await networkSwitch().isChecked()).toBe(true);
    const reachable = `http://${NAMESPACE_ADDRESS}:8091`;
    expect(await dialog().locator(".network-reachable code").allTextContents()).toEqual([reachable]);
    await dialog()
      .getByRole("button", { name: `Copy ${reachable}` })
      .click();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(reachable);
    // A real listener there, which wants a key.
    expect((await fetch(`${reachable}/api/v1/status`)).status).toBe(401);

    await daemon.stop();
    daemon = await startDaemon(daemon.folder);
    await reloadPage();
    await chooseNetworkControl();
    expect(await networkSwitch().isChecked()).toBe(true);
    expect(await addressChoice().inputValue()).toBe(NAMESPACE_ADDRESS);
    expect(await dialog().getByText(`Listening on ${NAMESPACE_ADDRESS}:8091`).isVisible()).toBe(true);
    expect((await fetch(`${reachable}/api/v1/status`)).status).toBe(401);

    // Off: the listener goes, and so does the address to reach it at.
    await networkSwitch().click();
    await expect.poll(() => dialog().locator(".network-reachable").count()).toBe(0);
    await expect(fetch(`${reachable}/api/v1/status`)).rejects.toThrow();
    expect(await addressChoice().inputValue()).toBe(NAMESPACE_ADDRESS);
  });

  it("takes an allow-list and OSC, and shows the daemon's refusal in the error panel", async () => {
    await chooseNetworkControl();
    const osc = dialog().getByRole("switch", { name: "Allow OSC commands" });
    expect(await osc.isDisabled()).toBe(true);

    const entry = dialog().getByLabel("Address or network");
    await entry.fill("10.213.9.300");
    await entry.press("Enter");
    await expect
      .poll(() => page.locator(".error-panel p").textContent())
      .toBe('"10.213.9.300" is not an IPv4 or IPv6 address or network');
    await entry.fill("10.213.9.0/24");
    await entry.press("Enter");
    await expect
      .poll(() => dialog().locator(".network-allow code").allTextContents())
      .toEqual(["10.213.9.0/24"]);
    expect(await entry.inputValue()).toBe("");
    expect(await page.locator(".error-panel").count()).toBe(0);

    await osc.click();
    await expect.poll(() => osc.isChecked()).toBe(true);
    const port = dialog().getByLabel("OSC port");
    await port.fill("9000");
    await port.press("Tab");
    await expect
      .poll(() => fromWindow("/api/v1/network"))
      .toMatchObject({ allow: ["10.213.9.0/24"], osc: { enabled: true, port: 9000 } });

    // The daemon will not take OSC without an allow-list, and says why.
    await dialog().getByRole("button", { name: "Remove 10.213.9.0/24" }).click();
    const refusal = /^Daemon returned 400: osc can be on only with addresses in the allow-list/;
    await expect.poll(() => page.locator(".error-panel p").textContent()).toMatch(refusal);
    expect(await dialog().getByRole("alert").textContent()).toMatch(refusal);
    expect(await dialog().locator(".network-allow code").allTextContents()).toEqual(["10.213.9.0/24"]);

    await osc.click();
    await expect.poll(() => osc.isChecked()).toBe(false);
    await dialog().getByRole("button", { name: "Remove 10.213.9.0/24" }).click();
    await expect.poll(() => dialog().locator(".network-allow").count()).toBe(0);
    expect(await fromWindow("/api/v1/network")).toMatchObject({
      allow: [],
      osc: { enabled: false, port: 9000 },
    });
  });

  it("shows what the daemon's command line set, read-only and saying why, and still makes keys", async () => {
    await daemon.stop();
    daemon.remove();
    daemon = await startDaemon(undefined, [
      "--network",
      `${NAMESPACE_ADDRESS}:8091`,
      "--allow",
      "10.213.9.0/24",
    ]);
    await reloadPage();
    await chooseNetworkControl();
    await expect
      .poll(() =>
        dialog()
          .getByText(/The daemon was started with --network/)
          .isVisible(),
      )
      .toBe(true);
    expect(await networkSwitch().isChecked()).toBe(true);
    for (const control of [
      networkSwitch(),
      addressChoice(),
      dialog().getByLabel("Port", { exact: true }),
      dialog().getByRole("button", { name: "Remove 10.213.9.0/24" }),
      dialog().getByLabel("Address or network"),
      dialog().getByRole("switch", { name: "Allow OSC commands" }),
      dialog().getByLabel("OSC port"),
    ]) {
      expect(await control.isDisabled()).toBe(true);
    }
    expect(await addressChoice().inputValue()).toBe(NAMESPACE_ADDRESS);
    expect(await dialog().getByText(`Listening on ${NAMESPACE_ADDRESS}:8091`).isVisible()).toBe(true);

    await dialog().getByLabel("Key name").fill("Deck");
    await dialog().getByLabel("Key name").press("Enter");
    await dialog().getByLabel("Access key for Deck").waitFor();
    expect(await keyRows().count()).toBe(1);
  });
});
