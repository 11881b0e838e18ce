// The time the page spends on each step of a drag on the stage, with real pointer events: a move of
// box 1 and a drag of its left crop handle (each step that moves the edge a commit), in headless Chromium
// (1,000 steps) and, given the e2e build of isoquad, in its real WebKitGTK window under Xvfb through
// WebKitWebDriver (300 steps; the window's clock has 1 ms steps). A step's time is the page's handling
// of its pointer event (every listener, the stage's and the inspector's commits and re-renders
// included) plus the canvas renders it causes. Figures are the median, the 99th percentile and the
// longest step, as ratios against one render of the still stage measured in the same run and against
// one frame at 60 Hz, for each drag on a freshly opened page and for the same drag repeated there.
// The style and layout a step leaves for its frame are timed apart and reported after them, and so is
// the reference for the steps' tail: a fixed piece of script timed the same way.
import { openPage, servePageSet, stagePoint, type Session } from "../../e2e/browser/harness";
import { profiled } from "../profile/profile";
import {
  emptyResult,
  fixedWorkAfterFrames,
  gestureAt,
  instrument,
  leftCropHandle,
  path,
  record,
  recordFixedWork,
  report,
  resetProbe,
  stillRender,
  takeProbeAfterFrames,
  type DragName,
  type StepTimes,
} from "./probe";
import { runWebKit } from "./webkit";

const RUNS = Number(process.env.ISOQUAD_BENCH_RUNS ?? 3);
const CHROMIUM_STEPS = 1000;
const WEBKIT_STEPS = 300;

async function drag(session: Session, name: DragName): Promise<StepTimes[]> {
  const { page } = session;
  const gesture = gestureAt(name, await page.evaluate(leftCropHandle));
  // The stage stays where it is during a drag: its place is read once, not looked up on every step.
  const corner = await stagePoint(page, 0, 0);
  const far = await stagePoint(page, 960, 540);
  const at = (x: number, y: number) => ({
    x: corner.x + (x * (far.x - corner.x)) / 960,
    y: corner.y + (y * (far.y - corner.y)) / 540,
  });
  const start = at(gesture.from.x, gesture.from.y);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.evaluate(resetProbe);
  const times: StepTimes[] = [];
  for (const x of path(gesture.origin, gesture.swing, CHROMIUM_STEPS)) {
    const p = at(x, gesture.y);
    await page.mouse.move(p.x, p.y);
    times.push(await page.evaluate(takeProbeAfterFrames));
  }
  await page.mouse.up();
  return times;
}

const [pages, isoquad] = process.argv.slice(2);
if (!pages) {
  console.error("usage: drag-bench <built page set folder> [isoquad of the e2e build]");
  process.exit(2);
}
// ISOQUAD_BENCH_ENGINES=chromium or =webkit runs one engine only.
const engines = process.env.ISOQUAD_BENCH_ENGINES ?? "chromium webkit";
if (engines.includes("chromium")) {
  const server = await servePageSet(pages);
  const session = await openPage(`${server.url}/?test-hooks`, { width: 1684, height: 1000 });
  const chromium = emptyResult("Chromium (headless)", CHROMIUM_STEPS);
  try {
    const open = async () => {
      await session.page.reload();
      await session.page.waitForSelector(".stage canvas");
      await session.page.evaluate(instrument);
    };
    for (let run = 0; run < RUNS; run++) {
      await open();
      chromium.references.push(await session.page.evaluate(stillRender));
      const work: number[] = [];
      for (let step = 0; step < CHROMIUM_STEPS; step++)
        work.push(await session.page.evaluate(fixedWorkAfterFrames));
      recordFixedWork(chromium, work);
      // ISOQUAD_BENCH_PROFILE: the first run's drags in the browser's profiler.
      const measure = (name: DragName) =>
        run === 0
          ? profiled(session.context, session.page, `drag ${name}`, () => drag(session, name))
          : drag(session, name);
      record(chromium, "box move", await measure("box move"));
      record(chromium, "box move, again", await drag(session, "box move"));
      await open();
      record(chromium, "crop handle", await measure("crop handle"));
      record(chromium, "crop handle, again", await drag(session, "crop handle"));
    }
    if (session.errors.length > 0) throw new Error(`page errors: ${session.errors.join("; ")}`);
  } finally {
    await session.close();
    await server.close();
  }
  report(chromium);
}
if (isoquad && engines.includes("webkit")) report(await runWebKit(isoquad, RUNS, WEBKIT_STEPS));
console.log(
  "goals, for the drags on a fresh page: p99 under 2 ms (0.120 of a frame) in Chromium; in the window p99 " +
    "under 4 ms, no step over a frame",
);
