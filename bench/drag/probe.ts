// What both engines' drag runs share: the probe that runs in the page, the drag paths and the figures.

export interface Probe {
  handling: number;
  render: number;
  layout: number;
  begin: number;
}

export type Instrumented = Window & {
  __dragProbe: Probe;
  isoquadStage: {
    canvas: { renderAll: () => void };
    handle: (key: string) => { x: number; y: number } | null;
  };
};

// Runs in the page. The window's capturing listener is the first to see a pointer event and its
// bubbling listener the last, so the time between them is all the handling of the event; the
// canvas's renders, which it requests for the next frame, are timed around the canvas's own method.
// The style and layout that the handling left for the frame are done and timed apart, in the
// bubbling listener: the browser would do them before drawing the frame, and nothing the drag does
// later in the frame changes the page's elements.
export function instrument(): void {
  const page = window as unknown as Instrumented;
  const probe: Probe = { handling: 0, render: 0, layout: 0, begin: 0 };
  page.__dragProbe = probe;
  window.addEventListener("mousemove", () => (probe.begin = performance.now()), { capture: true });
  window.addEventListener("mousemove", () => {
    const handled = performance.now();
    probe.handling += handled - probe.begin;
    document.documentElement.getBoundingClientRect();
    probe.layout += performance.now() - handled;
  });
  const canvas = page.isoquadStage.canvas;
  const renderAll = canvas.renderAll.bind(canvas);
  canvas.renderAll = () => {
    const begin = performance.now();
    renderAll();
    probe.render += performance.now() - begin;
  };
}

// Runs in the page: the reference, one render of the still stage (the median of 60), measured in the
// same run as the drags.
export function stillRender(): number {
  const canvas = (window as unknown as Instrumented).isoquadStage.canvas;
  const times: number[] = [];
  for (let i = 0; i < 60; i++) {
    const begin = performance.now();
    canvas.renderAll();
    times.push(performance.now() - begin);
  }
  return times.sort((a, b) => a - b)[30] as number;
}

// Runs in the page: the reference for a step's tail, measured in the same run as the drags. A fixed
// piece of script (arithmetic that allocates nothing: about 1 ms in Chromium here, as long as a crop
// step that commits, and 3 ms in the window) timed after the same two frames as a step. Its median
// is how fast the machine is in this run; its 99th percentile over the median is what the machine's
// other threads and processes add to a step of that length, which no change to the page can take
// away.
export function fixedWorkAfterFrames(): Promise<number> {
  return new Promise<number>((resolve) =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const begin = performance.now();
        let sum = 0;
        for (let i = 0; i < 100_000; i++) sum += Math.sqrt(i * 1.5 + sum * 1e-9);
        // Kept, so that the engine cannot drop the loop as unused.
        (window as unknown as { __fixedWorkSum: number }).__fixedWorkSum = sum;
        resolve(performance.now() - begin);
      }),
    ),
  );
}

export function resetProbe(): void {
  const probe = (window as unknown as Instrumented).__dragProbe;
  probe.handling = 0;
  probe.render = 0;
  probe.layout = 0;
}

/** A step's time (handling and renders) and the style and layout it left for its frame. */
export type StepTimes = [step: number, layout: number];

/**
 * Resolves after the two frames that follow a pointer move with the page's times for it, and starts
 * the next step's count from zero. One call into the page per step: whatever the benchmark's driver
 * runs in the page allocates there too, and the collections that garbage causes would land in the
 * page's steps, which no operator's window has.
 */
export function takeProbeAfterFrames(): Promise<StepTimes> {
  return new Promise<StepTimes>((resolve) =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const probe = (window as unknown as Instrumented).__dragProbe;
        const times: StepTimes = [probe.handling + probe.render, probe.layout];
        probe.handling = 0;
        probe.render = 0;
        probe.layout = 0;
        resolve(times);
      }),
    ),
  );
}

export function percentile(values: number[], share: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)] as number;
}

export function median(values: number[]): number {
  return percentile(values, 0.5);
}

/** Back and forth over `swing` pixels from `origin` in `steps` steps, three times. */
export function path(origin: number, swing: number, steps: number): number[] {
  return Array.from(
    { length: steps },
    (_, i) => origin + swing / 2 - (swing / 2) * Math.cos((i / steps) * 6 * Math.PI),
  );
}

/** The two drags: box 1 by its body, and its left crop handle (whose first move changes nothing). */
export const DRAGS = {
  "box move": { from: { x: 420, y: 300 }, origin: 420, swing: 300, y: 300 },
  "crop handle": { from: { x: 289.5, y: 271.5 }, origin: 292, swing: 170, y: 271.5 },
} as const;

export type DragName = keyof typeof DRAGS;

// Runs in the page: the selected box's left crop handle, in stage units. A crop drag ends with the
// edge on a grid line, so the same drag again begins where the handle is then.
export function leftCropHandle(): { x: number; y: number } | null {
  return (window as unknown as Instrumented).isoquadStage.handle("ml");
}

/** The drag `name`, a crop drag moved to begin on the handle at `handle`. */
export function gestureAt(name: DragName, handle: { x: number; y: number } | null) {
  const gesture = DRAGS[name];
  if (name !== "crop handle" || !handle) return gesture;
  return {
    from: handle,
    origin: gesture.origin + handle.x - gesture.from.x,
    swing: gesture.swing,
    y: handle.y,
  };
}

/**
 * The figures: each drag on a freshly opened page, and the same drag once more on that page. The
 * first drag also pays for the engine compiling the code it runs, in tiers as that code grows hot,
 * and for its collector finding its sizes; the repeat shows the steady work of a step.
 */
export type RowName = DragName | `${DragName}, again`;

interface Row {
  medians: number[];
  p99s: number[];
  maxima: number[];
  /** The style and layout left for the frame: 99th percentile and longest, per run. */
  layoutP99s: number[];
  layoutMaxima: number[];
}

export interface EngineResult {
  engine: string;
  steps: number;
  /** Per run: the reference render and each drag's figures. */
  references: number[];
  /** Per run: the fixed work's median and 99th percentile over as many timings as a drag has steps. */
  fixedWork: { medians: number[]; p99s: number[] };
  drags: Record<RowName, Row>;
}

const emptyRow = (): Row => ({ medians: [], p99s: [], maxima: [], layoutP99s: [], layoutMaxima: [] });

export function emptyResult(engine: string, steps: number): EngineResult {
  return {
    engine,
    steps,
    references: [],
    fixedWork: { medians: [], p99s: [] },
    drags: {
      "box move": emptyRow(),
      "crop handle": emptyRow(),
      "box move, again": emptyRow(),
      "crop handle, again": emptyRow(),
    },
  };
}

export function recordFixedWork(result: EngineResult, times: number[]): void {
  result.fixedWork.medians.push(median(times));
  result.fixedWork.p99s.push(percentile(times, 0.99));
}

export function record(result: EngineResult, name: RowName, steps: StepTimes[]): void {
  const row = result.drags[name];
  const times = steps.map(([step]) => step);
  const layouts = steps.map(([, layout]) => layout);
  row.medians.push(median(times));
  row.p99s.push(percentile(times, 0.99));
  row.maxima.push(Math.max(...times));
  row.layoutP99s.push(percentile(layouts, 0.99));
  row.layoutMaxima.push(Math.max(...layouts));
}

const FRAME_MS = 1000 / 60;

export function report(result: EngineResult): void {
  const runs = result.references.length;
  const reference = median(result.references);
  const f = (v: number) => v.toFixed(3);
  console.log(
    `${result.engine}: ${result.steps} steps per drag, medians of ${runs} runs; reference one render of the ` +
      `still stage ${f(reference)} ms (per run: ${result.references.map(f).join(" ")}), one frame at 60 Hz ${FRAME_MS.toFixed(1)} ms`,
  );
  console.log(
    "  drag                median ms  x ref  of frame    p99 ms  x ref  of frame    max ms   per run: median / p99",
  );
  for (const [name, r] of Object.entries(result.drags)) {
    const m = median(r.medians);
    const p = median(r.p99s);
    const x = median(r.maxima);
    console.log(
      `  ${name.padEnd(18)} ${f(m).padStart(10)} ${(m / reference).toFixed(2).padStart(6)} ${f(m / FRAME_MS).padStart(9)} ` +
        `${f(p).padStart(9)} ${(p / reference).toFixed(2).padStart(6)} ${f(p / FRAME_MS).padStart(9)} ${f(x).padStart(9)}   ` +
        `${r.medians.map(f).join(" ")} / ${r.p99s.map(f).join(" ")}`,
    );
  }
  const work = result.fixedWork;
  const workMedian = median(work.medians);
  const workP99 = median(work.p99s);
  console.log(
    `  reference for the tail, a fixed piece of script timed like a step ${result.steps} times: median ${f(workMedian)} ms, ` +
      `p99 ${f(workP99)} ms (${(workP99 / workMedian).toFixed(2)} x its median)   per run: ` +
      `${work.medians.map(f).join(" ")} / ${work.p99s.map(f).join(" ")}`,
  );
  console.log("  style and layout each step left for its frame (not in the times above):");
  console.log("  drag                   p99 ms  of frame    max ms   per run: p99 / max");
  for (const [name, r] of Object.entries(result.drags)) {
    const p = median(r.layoutP99s);
    console.log(
      `  ${name.padEnd(18)} ${f(p).padStart(10)} ${f(p / FRAME_MS).padStart(9)} ${f(median(r.layoutMaxima)).padStart(9)}   ` +
        `${r.layoutP99s.map(f).join(" ")} / ${r.layoutMaxima.map(f).join(" ")}`,
    );
  }
}
