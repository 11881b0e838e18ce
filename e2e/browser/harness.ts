// Serves the built page set on a free loopback port and drives it in Debian's Chromium.
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Locator, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const PAGE_SET = join(ROOT, "ui/dist");
export const RESULTS = join(ROOT, "e2e/browser/test-results");

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

/** A static server for the page set; unknown paths answer the entry page, as the shell does. */
export async function servePageSet(
  folder: string = PAGE_SET,
): Promise<{ url: string; close: () => Promise<void> }> {
  const pageSet = resolve(folder);
  if (!existsSync(join(pageSet, "index.html"))) {
    throw new Error(`no built page set in ${pageSet}: run "npx vite build" in ui/ first`);
  }
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://localhost").pathname);
    let file = normalize(join(pageSet, path));
    if (!file.startsWith(pageSet + sep) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(pageSet, "index.html");
    }
    response.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

export interface Session {
  context: BrowserContext;
  page: Page;
  /** Uncaught errors and unhandled rejections of the page; a test fails when any occurred. */
  errors: string[];
  close: () => Promise<void>;
}

/**
 * The page with its test hooks, opened once for the calling file at 1684 px (where the canvas panel
 * is 962 px wide, so the stage shows the canvas at 1:1 and pointer distances are canvas pixels),
 * reloaded before each test; a test fails when the page raised an error. The returned session is
 * usable inside tests and hooks.
 */
export function useStagePage(): Session {
  let server: Awaited<ReturnType<typeof servePageSet>> | undefined;
  let session: Session | undefined;
  beforeAll(async () => {
    server = await servePageSet();
    session = await openPage(`${server.url}/?test-hooks`, { width: 1684, height: 1000 });
  });
  afterAll(async () => {
    await session?.close();
    await server?.close();
  });
  beforeEach(async () => {
    await opened().page.reload();
    await opened().page.waitForSelector(".stage canvas");
  });
  afterEach(() => {
    expect(opened().errors).toEqual([]);
  });
  const opened = () => {
    if (!session) throw new Error("the page is opened in beforeAll");
    return session;
  };
  return {
    get context() {
      return opened().context;
    },
    get page() {
      return opened().page;
    },
    get errors() {
      return opened().errors;
    },
    close: () => opened().close(),
  };
}

/** Debian's Chromium, headless, with a profile of its own that is removed afterwards. */
export async function openPage(
  url: string,
  viewport: { width: number; height: number } = { width: 1684, height: 1000 },
): Promise<Session> {
  const profile = mkdtempSync(join(tmpdir(), "isoquad-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    viewport,
    deviceScaleFactor: 1,
    args: [
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(url);
  await page.waitForSelector(".stage canvas");
  return {
    context,
    page,
    errors,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** The screen position of a point of the 960 × 540 canvas. */
export async function stagePoint(page: Page, x: number, y: number): Promise<{ x: number; y: number }> {
  const box = await page.locator(".stage canvas.upper-canvas").boundingBox();
  if (!box) throw new Error("the stage canvas is not shown");
  return { x: box.x + (x * box.width) / 960, y: box.y + (y * box.height) / 540 };
}

/** A field's value as a number. */
export async function numberIn(field: Locator): Promise<number> {
  return Number(await field.inputValue());
}

/** What the stage shows, read through the hooks the page exposes with `?test-hooks`. */
export interface StageHooks {
  visibleRect: (i: number) => { left: number; top: number; width: number; height: number } | null;
  activeBox: () => number | null;
  visibleGuides: () => { xs: number[]; ys: number[] };
  gridLineCount: () => number;
  undoDepth: () => number;
  handle: (key: string) => { x: number; y: number } | null;
}

export function visibleRect(page: Page, i: number) {
  return page.evaluate(
    (index) => (window as unknown as { isoquadStage: StageHooks }).isoquadStage.visibleRect(index),
    i,
  );
}

/** Where the selected box's handle `key` ("ml", "tl", …) is, in stage units; null with nothing selected. */
export function handlePoint(page: Page, key: string) {
  return page.evaluate(
    (name) => (window as unknown as { isoquadStage: StageHooks }).isoquadStage.handle(name),
    key,
  );
}

export function stageHook<K extends "activeBox" | "visibleGuides" | "gridLineCount" | "undoDepth">(
  page: Page,
  name: K,
): Promise<ReturnType<StageHooks[K]>> {
  return page.evaluate(
    (hook) => (window as unknown as { isoquadStage: StageHooks }).isoquadStage[hook](),
    name,
  ) as Promise<ReturnType<StageHooks[K]>>;
}

/** Presses at stage point `from`, moves through `path` (stage points), and releases at the last one. */
export async function dragOnStage(
  page: Page,
  from: { x: number; y: number },
  path: { x: number; y: number }[],
  { release = true }: { release?: boolean } = {},
): Promise<void> {
  const start = await stagePoint(page, from.x, from.y);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  for (const p of path) {
    const to = await stagePoint(page, p.x, p.y);
    await page.mouse.move(to.x, to.y);
  }
  if (release) await page.mouse.up();
}
