// Drives the real window through a few states and writes a picture of the X screen for each.
// Started by tools/screenshots.sh inside a display of its own; see there.
// Usage: node tools/screenshots.mjs BUILD_DIR OUT_DIR PREFIX maximized|unmaximized
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer, connect as connectSocket } from "node:net";
import { createServer as createHttpServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { deflateSync } from "node:zlib";
import { Builder, By, Capabilities, Key, until } from "selenium-webdriver";

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const [buildDir, outDir, prefix, windowState] = process.argv.slice(2);
if (!buildDir || !outDir || !prefix || !windowState) {
  console.error("usage: screenshots.mjs BUILD_DIR OUT_DIR PREFIX maximized|unmaximized");
  process.exit(2);
}
const APP = join(buildDir, "shell", "gtk", "isoquad");

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port) {
  for (let attempt = 0; attempt < 150; attempt++) {
    const open = await new Promise((resolve) => {
      const socket = connectSocket(port, "127.0.0.1");
      socket.once("connect", () => {
        socket.destroy();
        resolve(true);
      });
      socket.once("error", () => resolve(false));
    });
    if (open) return;
    await sleep(200);
  }
  throw new Error(`nothing listens on port ${port}`);
}

// --- XWD (what xwd writes) to PNG, so that no image library is needed. ---

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function maskShift(mask) {
  let shift = 0;
  while (mask && !((mask >>> shift) & 1)) shift++;
  return shift;
}

/** A TrueColor ZPixmap of 24 or 32 bits a pixel, as xwd writes one of a Xvfb screen. */
function xwdToPng(xwd) {
  // The header is 25 big-endian 32-bit words, followed by the window name.
  const word = (index) => xwd.readUInt32BE(index * 4);
  const headerSize = word(0);
  const [width, height] = [word(4), word(5)];
  const lsbFirst = word(7) === 0;
  const bitsPerPixel = word(11);
  const bytesPerLine = word(12);
  const masks = [word(14), word(15), word(16)];
  const colours = word(19);
  if (bitsPerPixel !== 24 && bitsPerPixel !== 32) {
    throw new Error(`xwd: ${bitsPerPixel} bits per pixel are not read here`);
  }
  const bytesPerPixel = bitsPerPixel / 8;
  const pixels = headerSize + colours * 12;
  const shifts = masks.map(maskShift);
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    const row = y * (1 + width * 3);
    for (let x = 0; x < width; x++) {
      const at = pixels + y * bytesPerLine + x * bytesPerPixel;
      const value = lsbFirst ? xwd.readUIntLE(at, bytesPerPixel) : xwd.readUIntBE(at, bytesPerPixel);
      for (let channel = 0; channel < 3; channel++) {
        rows[row + 1 + x * 3 + channel] = (value & masks[channel]) >>> shifts[channel];
      }
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(rows)),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

async function shoot(name) {
  // Let the last frame reach the screen.
  await sleep(700);
  const { stdout } = await run("xwd", ["-root", "-silent"], { encoding: "buffer", maxBuffer: 64 << 20 });
  const file = join(outDir, `${prefix}-${name}.png`);
  writeFileSync(file, xwdToPng(stdout));
  console.log(file);
}

// --- The application ---

/** Answers the update check with the given version on the e2e build's update host. */
function startUpdateFeed(version) {
  const feed = createHttpServer((request, response) => {
    if (request.url !== "/isoquad/latest.json") return void response.writeHead(404).end();
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify({ version: version.current }));
  });
  return new Promise((resolve) => feed.listen(8091, "127.0.0.1", () => resolve(feed)));
}

async function launch(home, extraEnv = {}) {
  const inspector = await freePort();
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    GTK_USE_PORTAL: "0",
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
    // The daemon the window starts inherits it: which kind of border its simulated switcher has.
    ...extraEnv,
  };
  const app = spawn(APP, ["--automation"], { env, stdio: "ignore" });
  await waitForPort(inspector);
  const driverPort = await freePort();
  const webDriver = spawn(
    "/usr/bin/WebKitWebDriver",
    [`--port=${driverPort}`, `--target=127.0.0.1:${inspector}`],
    {
      env,
      stdio: "ignore",
    },
  );
  await waitForPort(driverPort);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${driverPort}`)
    .withCapabilities(new Capabilities({ browserName: "Isoquad" }))
    .build();
  await driver.wait(until.elementLocated(By.css(".stage canvas")), 30_000);
  const { stdout } = await run("xdotool", [
    "search",
    "--sync",
    "--pid",
    String(app.pid),
    "--name",
    "^Isoquad$",
  ]);
  const window = stdout.trim().split("\n").pop();
  if (windowState === "unmaximized") {
    await run("wmctrl", ["-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz"]);
  }
  await run("xdotool", ["windowactivate", "--sync", window]).catch(() => undefined);
  const text = (selector) => driver.findElement(By.css(selector)).getText();
  const waitForText = (selector, wanted) =>
    driver.wait(
      async () =>
        (await driver.findElements(By.css(selector))).length > 0 && (await text(selector)) === wanted,
      15_000,
    );
  const stop = async () => {
    await driver.quit().catch(() => undefined);
    app.kill("SIGKILL");
    webDriver.kill("SIGTERM");
    // The daemon outlives the window, as it does for a user; these pictures need it gone.
    for (const pid of daemonsOf(home)) process.kill(pid, "SIGKILL");
    await sleep(300);
  };
  const connectMock = async () => {
    const host = await driver.findElement(By.id("atem-host"));
    await host.clear();
    await host.sendKeys("mock", Key.RETURN);
    await waitForText(".connection-status", "Connected: Mock ATEM");
  };
  // Clicked and changed from the page, so that a small window does not scroll to the control first.
  const click = (selector) =>
    driver.executeScript(`document.querySelector(${JSON.stringify(selector)}).click();`);
  const choose = (label, value) =>
    driver.executeScript(
      `const select = document.querySelector('select[aria-label=${JSON.stringify(label)}]');
       select.value = ${JSON.stringify(value)};
       select.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
  const type = async (label, value) => {
    const field = await driver.findElement(By.css(`[aria-label=${JSON.stringify(label)}]`));
    await driver.executeScript("arguments[0].select();", field);
    await field.sendKeys(value, Key.RETURN);
  };
  // A colour picked in the field's chooser ends as its change event; the chooser itself is the toolkit's.
  const pickColour = (label, hex) =>
    driver.executeScript(
      `const field = document.querySelector('input[aria-label=${JSON.stringify(label)}]');
       field.value = ${JSON.stringify(hex)};
       field.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
  const showInspector = () =>
    driver.executeScript(`document.querySelector(".inspector").scrollIntoView({ block: "start" });`);
  return {
    driver,
    window,
    text,
    waitForText,
    stop,
    connectMock,
    click,
    choose,
    type,
    pickColour,
    showInspector,
  };
}

function daemonsOf(home) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environ = readFileSync(`/proc/${entry}/environ`, "utf8");
      if (environ.includes(`ISOQUAD_DATA_DIR=${join(home, "data")}`)) pids.push(Number(entry));
    } catch {
      // Gone, or not ours to read.
    }
  }
  return pids;
}

async function main() {
  mkdirSync(outDir, { recursive: true });
  const home = mkdtempSync(join(tmpdir(), "isoquad-screenshots-"));
  for (const folder of ["data", "config", "cache"]) mkdirSync(join(home, folder));
  const version = { current: "1.0.5" };
  const feed = await startUpdateFeed(version);
  try {
    let app = await launch(home);
    await app.waitForText(".connection-status", "Disconnected");
    await shoot("1-fresh");

    const host = await app.driver.findElement(By.id("atem-host"));
    await host.sendKeys("mock", Key.RETURN);
    await app.waitForText(".connection-status", "Connected: Mock ATEM");
    const newButton = await app.driver.findElement(By.xpath("//button[normalize-space()='New']"));
    for (let count = 0; count < 3; count++) await newButton.click();
    await app.driver.wait(
      async () => (await app.driver.findElements(By.css(".preset-row"))).length === 3,
      10_000,
    );
    // A changed layout: the heading's unsaved mark and an enabled Update.
    await app.driver.findElement(By.css('[aria-label="Preset transition duration"]')).sendKeys("0", Key.TAB);
    // A 4:3 crop, so the crop editor shows its segment and handles away from the frame's edges and the
    // shortcut marked. Clicked from the page, so that a small window does not scroll to it.
    await app.driver.executeScript(
      `[...document.querySelectorAll(".aspect-shortcuts button")].find((b) => b.textContent === "4:3").click();`,
    );
    await shoot("2-connected");

    await host.clear();
    await host.sendKeys("no.such.host", Key.RETURN);
    await app.driver.wait(until.elementLocated(By.css(".error-panel")), 20_000);
    await shoot("3-error");

    // A key sent to a window is ignored by GTK; the focused window gets real ones.
    await run("xdotool", ["windowactivate", "--sync", app.window]).catch(() => undefined);
    await run("xdotool", ["key", "--clearmodifiers", "ctrl+q"]);
    await app.driver.wait(until.elementLocated(By.css(".close-prompt")), 10_000);
    await shoot("4-close-prompt");
    await app.stop();

    version.current = "1.0.6";
    app = await launch(home);
    await app.driver.wait(until.elementLocated(By.css(".update-panel")), 15_000);
    await shoot("5-update");

    // Network Control from the application menu (About, Check for updates, Network Control…): on, on
    // the namespace's own address, with an allow-list and a key just made, which it shows this once.
    await run("xdotool", ["windowactivate", "--sync", app.window]).catch(() => undefined);
    for (const key of ["F10", "Down", "Down", "Down", "Return"]) {
      await run("xdotool", ["key", "--clearmodifiers", key]);
      await sleep(400);
    }
    await app.driver.wait(
      until.elementLocated(By.css('#network-address option[value="10.213.9.1"]')),
      15_000,
    );
    await app.driver.findElement(By.css('#network-address option[value="10.213.9.1"]')).click();
    await app.driver.findElement(By.css(".network-dialog [role=switch]")).click();
    await app.waitForText(".network-state", "Listening on 10.213.9.1:8091");
    await app.driver.findElement(By.id("network-allow-entry")).sendKeys("10.213.9.0/24", Key.RETURN);
    await app.driver.wait(until.elementLocated(By.css(".network-allow code")), 10_000);
    await app.driver.findElement(By.css("#network-osc-title ~ .network-switch [role=switch]")).click();
    await app.waitForText(
      ".network-osc-forms ~ .network-state",
      "Listening on 10.213.9.1:8092 (TCP and UDP)",
    );
    await app.driver.findElement(By.id("network-key-name")).sendKeys("Stream Deck", Key.RETURN);
    await app.driver.wait(until.elementLocated(By.css(".network-new-key")), 10_000);
    await shoot("6-network-control");
    // The same dialog scrolled to its end: OSC on, with the two forms of a command.
    await app.driver.executeScript(
      "const dialog = document.querySelector('.network-dialog'); dialog.scrollTop = dialog.scrollHeight;",
    );
    await sleep(300);
    await shoot("7-network-osc");
    await app.stop();

    // The look on a switcher with one border for the SuperSource: the art behind the boxes and a blue
    // border, set in the Look section.
    app = await launch(home);
    await app.connectMock();
    await app.driver.wait(until.elementLocated(By.css(".look-tab")), 10_000);
    await app.click(".look-tab");
    await app.choose("Art", "background");
    await app.choose("Border", "on");
    await app.type("Border outer width", "0.8");
    await app.pickColour("Border colour", "#3b82f6");
    // Kept as a preset, so that its thumbnail in the library shows the look too.
    await app.driver.executeScript(
      `[...document.querySelectorAll(".preset-heading-actions button")].find((b) => b.textContent.trim() === "New").click();`,
    );
    await app.driver.wait(until.elementLocated(By.css(".preset-thumbnail-border")), 10_000);
    await app.showInspector();
    await shoot("8-look");
    await app.stop();

    // A switcher with a border on each box: box 1's own border, in its groups.
    app = await launch(home, { ISOQUAD_MOCK_BORDERS: "box" });
    await app.connectMock();
    await app.driver.wait(until.elementLocated(By.css('select[aria-label="Box border"]')), 10_000);
    await app.choose("Box border", "on");
    await app.type("Border outer width, left and right", "0.6");
    await app.type("Border outer width, top and bottom", "0.6");
    await app.pickColour("Box border colour", "#ef4444");
    await app.driver.executeScript(
      `document.querySelector(".box-border-group").scrollIntoView({ block: "end" });`,
    );
    await shoot("9-look-box-borders");
    await app.stop();

    // A switcher that reports no border: the Look section says so in one line.
    app = await launch(home, { ISOQUAD_MOCK_BORDERS: "none" });
    await app.connectMock();
    await app.driver.wait(until.elementLocated(By.css(".look-tab")), 10_000);
    await app.click(".look-tab");
    await app.choose("Art", "foreground");
    await app.showInspector();
    await shoot("10-look-no-border");
    await app.stop();
  } finally {
    feed.close();
    rmSync(home, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
