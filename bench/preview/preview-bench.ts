// The page's work per animation frame while Preview plays a 2-second motion of four boxes, in
// headless Chromium against the real isoquad-daemon (its simulated switcher gives the start
// poses). Every animation-frame callback is timed, and the callbacks that ran for one frame are
// added up: the preview's own frame (the pure frame function and the stage's objects) and the
// canvas render it requests. Figures: frames drawn, and the median and longest frame's work as
// ratios against one frame at 60 Hz and against one render of the still stage measured in the
// same run, medians over the runs.
import { PAGE_URL, servePageOnDevOrigin, startDaemon } from "../../e2e/browser/daemon";
import { openPage } from "../../e2e/browser/harness";
import { profiled } from "../profile/profile";

const RUNS = Number(process.env.ISOQUAD_BENCH_RUNS ?? 5);
const tracing = Boolean(process.env.ISOQUAD_BENCH_TRACE);
const FRAME_MS = 1000 / 60;
const GOAL_MS = 3;
const DURATION_MS = 2000;

type Probe = Window & { __frameWork: Map<number, number>; __recording: boolean };

// Runs in the page before its own script, so that the stage's renders go through it too.
function instrument(): void {
  const page = window as unknown as Probe;
  page.__frameWork = new Map();
  page.__recording = false;
  const original = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    original((timestamp) => {
      const begin = performance.now();
      try {
        callback(timestamp);
      } finally {
        if (page.__recording) {
          const work = performance.now() - begin;
          page.__frameWork.set(timestamp, (page.__frameWork.get(timestamp) ?? 0) + work);
        }
      }
    });
}

// Four boxes, each somewhere else than in the switcher's quad split, with another input.
const LAYOUT = {
  name: "Bench four boxes",
  superSource: {
    id: 0,
    boxes: [0, 1, 2, 3].map((id) => ({
      id,
      enabled: true,
      source: 5 + id,
      x: [-1000, 1100, -300, 600][id],
      y: [200, -300, -500, 500][id],
      size: [350, 420, 600, 280][id],
      cropTop: 0,
      cropRight: id === 2 ? 4000 : 0,
      cropBottom: 0,
      cropLeft: 0,
    })),
  },
};

// Runs in the page: the reference for the longest frame, measured in the same run. The drag
// benchmark's fixed piece of script (arithmetic that allocates nothing, about 1 ms here) timed in
// each of `frames` animation frames in a row, as a preview's frames come: the longest of them is
// what the machine's other threads and processes add to a frame of that length in this run.
function fixedWorkInFrames(frames: number): Promise<number[]> {
  const times: number[] = [];
  return new Promise((resolve) => {
    const frame = () => {
      const begin = performance.now();
      let sum = 0;
      for (let i = 0; i < 100_000; i++) sum += Math.sqrt(i * 1.5 + sum * 1e-9);
      (window as unknown as { __fixedWorkSum: number }).__fixedWorkSum = sum;
      times.push(performance.now() - begin);
      if (times.length < frames) requestAnimationFrame(frame);
      else resolve(times);
    };
    requestAnimationFrame(frame);
  });
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)] as number;
}

const pages = process.argv[2];
if (!pages) {
  console.error("usage: preview-bench <built page set folder>");
  process.exit(2);
}
const pageServer = await servePageOnDevOrigin(pages);
const daemon = await startDaemon();
try {
  const created = await fetch("http://127.0.0.1:8090/api/v1/presets", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(LAYOUT),
  });
  if (!created.ok) throw new Error(`cannot store the benchmark layout: ${created.status}`);
  const session = await openPage(`${PAGE_URL}/?test-hooks`);
  try {
    const { page } = session;
    await session.context.addInitScript(instrument);
    const frames: number[] = [];
    const medians: number[] = [];
    const longest: number[] = [];
    const mediansAgain: number[] = [];
    const longestAgain: number[] = [];
    const renders: number[] = [];
    const fixedMedians: number[] = [];
    const fixedLongest: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      await page.reload();
      await page.waitForSelector(".stage canvas");
      await page
        .getByRole("button", { name: `Load ${LAYOUT.name}` })
        .first()
        .click();
      await page.waitForSelector(".preset-row.editor-preset");
      await page.getByLabel("Preset transition duration").fill(String(DURATION_MS));
      // The reference: one render of the still stage, the least any drawn frame costs.
      renders.push(
        await page.evaluate(() => {
          const canvas = (window as unknown as { isoquadStage: { canvas: { renderAll: () => void } } })
            .isoquadStage.canvas;
          const times: number[] = [];
          for (let i = 0; i < 60; i++) {
            const begin = performance.now();
            canvas.renderAll();
            times.push(performance.now() - begin);
          }
          return times.sort((a, b) => a - b)[30] as number;
        }),
      );
      const play = () =>
        page.evaluate(async () => {
          const probe = window as unknown as Probe;
          const button = document.querySelector(".preview-action") as HTMLButtonElement;
          probe.__frameWork.clear();
          probe.__recording = true;
          button.click();
          await new Promise<void>((resolve) => {
            const wait = () => (button.disabled ? setTimeout(wait, 20) : resolve());
            setTimeout(wait, 50);
          });
          // The render that the closing redraw requests.
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
          probe.__recording = false;
          return [...probe.__frameWork.values()];
        });
      // ISOQUAD_BENCH_PROFILE: the first run's preview in the browser's profiler; ISOQUAD_BENCH_TRACE:
      // every preview in its trace.
      const work =
        run === 0 || tracing ? await profiled(session.context, page, "preview", play) : await play();
      if (process.env.ISOQUAD_BENCH_VERBOSE) console.log(work.map((v) => v.toFixed(1)).join(" "));
      frames.push(work.length);
      medians.push(median(work));
      longest.push(Math.max(...work));
      // The same preview once more on that page: the first also pays for the engine compiling the
      // code it runs as it grows hot.
      const again = tracing ? await profiled(session.context, page, "preview again", play) : await play();
      if (process.env.ISOQUAD_BENCH_VERBOSE)
        console.log(`again: ${again.map((v) => v.toFixed(1)).join(" ")}`);
      mediansAgain.push(median(again));
      longestAgain.push(Math.max(...again));
      const fixed = await page.evaluate(fixedWorkInFrames, work.length);
      fixedMedians.push(median(fixed));
      fixedLongest.push(Math.max(...fixed));
    }
    if (session.errors.length > 0) throw new Error(`page errors: ${session.errors.join("; ")}`);
    if (await page.locator(".error-panel").count()) {
      throw new Error(`the page reported: ${await page.locator(".error-panel p").textContent()}`);
    }
    const m = median(medians);
    const l = median(longest);
    console.log(
      `Preview of four moving boxes over ${DURATION_MS} ms (+150 ms hold), median of ${RUNS} runs; ` +
        `reference one frame at 60 Hz = ${FRAME_MS.toFixed(1)} ms`,
    );
    const r = median(renders);
    console.log(
      `still stage render  ${r.toFixed(3)} ms  (reference)   per run: ${renders.map((v) => v.toFixed(3)).join(" ")}`,
    );
    console.log(`frames drawn        ${median(frames)}   per run: ${frames.join(" ")}`);
    console.log(
      `median frame work   ${m.toFixed(3)} ms  ${(m / FRAME_MS).toFixed(3)} of a frame  ${(m / r).toFixed(2)} x reference   per run: ${medians.map((v) => v.toFixed(3)).join(" ")}`,
    );
    console.log(
      `longest frame work  ${l.toFixed(3)} ms  ${(l / FRAME_MS).toFixed(3)} of a frame  ${(l / r).toFixed(2)} x reference   per run: ${longest.map((v) => v.toFixed(3)).join(" ")}`,
    );
    const ma = median(mediansAgain);
    const la = median(longestAgain);
    console.log(
      `played again on the same page: median frame work ${ma.toFixed(3)} ms  ${(ma / r).toFixed(2)} x reference   per run: ${mediansAgain.map((v) => v.toFixed(3)).join(" ")}`,
    );
    console.log(
      `played again on the same page: longest frame work ${la.toFixed(3)} ms  ${(la / FRAME_MS).toFixed(3)} of a frame  ${(la / r).toFixed(2)} x reference   per run: ${longestAgain.map((v) => v.toFixed(3)).join(" ")}`,
    );
    const fm = median(fixedMedians);
    const fl = median(fixedLongest);
    console.log(
      `reference for the longest frame, a fixed piece of script timed in as many frames in a row: median ` +
        `${fm.toFixed(3)} ms, longest ${fl.toFixed(3)} ms (${(fl / fm).toFixed(2)} x its median)   per run: ` +
        `${fixedMedians.map((v) => v.toFixed(3)).join(" ")} / ${fixedLongest.map((v) => v.toFixed(3)).join(" ")}`,
    );
    console.log(`goal: every frame under ${GOAL_MS} ms (${(GOAL_MS / FRAME_MS).toFixed(3)} of a frame)`);
  } finally {
    await session.close();
  }
} finally {
  await daemon.stop();
  daemon.remove();
  await pageServer.close();
}
