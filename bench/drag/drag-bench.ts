// The time the page spends on each step of a drag on the stage, in headless Chromium with real
// pointer events: a 1,000-step move of box 1 and a 1,000-step drag of its left crop handle (every
// step of which is a commit). A step's time is the page's handling of its pointer event (every
// listener, the stage's and the inspector's commits and re-renders included) plus the canvas renders
// it causes. Figures are the median and the 99th percentile, as ratios against one frame at 60 Hz.
import { openPage, servePageSet, stagePoint, type Session } from "../../e2e/browser/harness";

const STEPS = 1000;
const RUNS = Number(process.env.ISOQUAD_BENCH_RUNS ?? 3);
const FRAME_MS = 1000 / 60;

interface Probe {
  handling: number;
  render: number;
  begin: number;
}

type Instrumented = Window & {
  __dragProbe: Probe;
  isoquadStage: { canvas: { renderAll: () => void } };
};

// Runs in the page. The window's capturing listener is the first to see a pointer event and its
// bubbling listener the last, so the time between them is all the handling of the event; the
// canvas's renders, which it requests for the next frame, are timed around the canvas's own method.
function instrument(): void {
  const page = window as unknown as Instrumented;
  const probe: Probe = { handling: 0, render: 0, begin: 0 };
  page.__dragProbe = probe;
  window.addEventListener("mousemove", () => (probe.begin = performance.now()), { capture: true });
  window.addEventListener("mousemove", () => (probe.handling += performance.now() - probe.begin));
  const canvas = page.isoquadStage.canvas;
  const renderAll = canvas.renderAll.bind(canvas);
  canvas.renderAll = () => {
    const begin = performance.now();
    renderAll();
    probe.render += performance.now() - begin;
  };
}

/** The page's time for one pointer move: its handling plus the renders of the two frames after it. */
async function step(session: Session, act: () => Promise<void>): Promise<number> {
  await session.page.evaluate(() => {
    const probe = (window as unknown as Instrumented).__dragProbe;
    probe.handling = 0;
    probe.render = 0;
  });
  await act();
  return session.page.evaluate(
    () =>
      new Promise<number>((resolve) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const probe = (window as unknown as Instrumented).__dragProbe;
            resolve(probe.handling + probe.render);
          }),
        ),
      ),
  );
}

async function drag(
  session: Session,
  from: { x: number; y: number },
  xs: number[],
  y: number,
): Promise<number[]> {
  const { page } = session;
  const start = await stagePoint(page, from.x, from.y);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  const times: number[] = [];
  for (const x of xs) {
    const p = await stagePoint(page, x, y);
    times.push(await step(session, () => page.mouse.move(p.x, p.y)));
  }
  await page.mouse.up();
  return times;
}

function percentile(values: number[], share: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)] as number;
}

function median(values: number[]): number {
  return percentile(values, 0.5);
}

// Back and forth over `swing` pixels from `origin`, one pixel or so per step.
function path(origin: number, swing: number): number[] {
  return Array.from(
    { length: STEPS },
    (_, i) => origin + swing / 2 - (swing / 2) * Math.cos((i / STEPS) * 6 * Math.PI),
  );
}

const pages = process.argv[2];
if (!pages) {
  console.error("usage: drag-bench <built page set folder>");
  process.exit(2);
}
const server = await servePageSet(pages);
const session = await openPage(`${server.url}/?test-hooks`, { width: 1684, height: 1000 });
try {
  const results: Record<string, { medians: number[]; p99s: number[] }> = {
    "box move": { medians: [], p99s: [] },
    "crop handle": { medians: [], p99s: [] },
  };
  for (let run = 0; run < RUNS; run++) {
    await session.page.reload();
    await session.page.waitForSelector(".stage canvas");
    await session.page.evaluate(instrument);
    // Box 1 by its body, 300 px to the right and back, three times.
    const move = await drag(session, { x: 420, y: 300 }, path(420, 300), 300);
    results["box move"]?.medians.push(median(move));
    results["box move"]?.p99s.push(percentile(move, 0.99));
    await session.page.reload();
    await session.page.waitForSelector(".stage canvas");
    await session.page.evaluate(instrument);
    // The left crop handle of box 1 (its first move changes nothing), inwards and back.
    const crop = await drag(session, { x: 289.5, y: 271.5 }, path(292, 170), 271.5);
    results["crop handle"]?.medians.push(median(crop));
    results["crop handle"]?.p99s.push(percentile(crop, 0.99));
  }
  if (session.errors.length > 0) throw new Error(`page errors: ${session.errors.join("; ")}`);
  console.log(
    `${STEPS} steps per drag, median of ${RUNS} runs; reference one frame at 60 Hz = ${FRAME_MS.toFixed(1)} ms`,
  );
  console.log("drag         median ms  ratio    p99 ms  ratio   per run: median / p99");
  for (const [name, r] of Object.entries(results)) {
    const m = median(r.medians);
    const p = median(r.p99s);
    console.log(
      `${name.padEnd(12)} ${m.toFixed(3).padStart(10)} ${(m / FRAME_MS).toFixed(3).padStart(6)} ${p.toFixed(3).padStart(9)} ${(p / FRAME_MS).toFixed(3).padStart(6)}   ${r.medians.map((v) => v.toFixed(3)).join(" ")} / ${r.p99s.map((v) => v.toFixed(3)).join(" ")}`,
    );
  }
  console.log("goal: p99 under 2 ms (0.120 of a frame)");
} finally {
  await session.close();
  await server.close();
}
