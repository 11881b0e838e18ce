// What the undo history costs while a box is dragged: 10,000 commits of a one-pixel move against
// one deep copy of the document, timed the same way in the same run; and the heap the stacks hold
// afterwards against the heap of as many deep copies kept alive (what copying the whole document
// into the history at every commit would hold).
// Run through bench/history/run.sh (it builds this file and starts node with --expose-gc).
import { type Editor, copyDocument, createEditor } from "../../ui/editor/document";
import {
  STAGE_HEIGHT,
  STAGE_WIDTH,
  strokeInset,
  strokeOutset,
  visibleRect,
  visibleRectToPose,
} from "../../ui/editor/geometry";

const COMMITS = 10_000;
const RUNS = Number(process.env.ISOQUAD_BENCH_RUNS ?? 7);
// The dragged box goes back and forth over this many pixels, so every step is a real change.
const SWING_PX = 400;

const gc = globalThis.gc;
if (gc === undefined) {
  console.error("run with node --expose-gc (bench/history/run.sh does)");
  process.exit(2);
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 === 1
    ? (sorted[middle] as number)
    : ((sorted[middle - 1] as number) + (sorted[middle] as number)) / 2;
}

function heapAfterCollection(): number {
  gc?.();
  gc?.();
  return process.memoryUsage().heapUsed;
}

/** An editor like the page's after a few edits: all four boxes on, one cropped, box 1 selected. */
function preparedEditor(): Editor {
  const editor = createEditor();
  editor.doc.poses.forEach((pose, i) => {
    pose.enabled = true;
    pose.x = -1200 + 800 * i;
  });
  editor.doc.poses[2].crop = { top: 900, right: 4000, bottom: 0, left: 4000 };
  editor.commitEdit();
  editor.resetHistory();
  editor.select(0);
  return editor;
}

/** Left of the dragged box's visible rectangle for step i: a triangle wave, one pixel per step. */
function offset(step: number): number {
  const phase = step % (2 * SWING_PX);
  return phase < SWING_PX ? phase : 2 * SWING_PX - phase;
}

interface RunResult {
  commitNs: number;
  copyNs: number;
  ratio: number;
  stackBytesPerCommit: number;
  copyBytes: number;
}

// Timing one operation of a few hundred nanoseconds alone would mostly time the clock, so
// operations are timed in batches and each batch's mean is one sample. Copy and commit batches
// alternate, so that both see the same load of a shared machine.
const BATCH = 100;

function run(): RunResult {
  // The reference: deep copies of the same document.
  const reference = preparedEditor();
  let sink = 0;
  // The drag: the stage moves the box object one pixel, reads its pose back and commits it.
  const editor = preparedEditor();
  const start = strokeInset(visibleRect(editor.doc.poses[0], STAGE_WIDTH, STAGE_HEIGHT));
  const crop = editor.doc.poses[0].crop;
  const moves = Array.from({ length: COMMITS }, (_, i) =>
    visibleRectToPose(
      strokeOutset({ ...start, left: start.left + offset(i + 1) }),
      STAGE_WIDTH,
      STAGE_HEIGHT,
      crop,
    ),
  );

  const copyTimes: number[] = [];
  const commitTimes: number[] = [];
  const ratios: number[] = [];
  for (let i = 0; i < COMMITS; i += BATCH) {
    let started = process.hrtime.bigint();
    for (let j = 0; j < BATCH; j++) sink += copyDocument(reference.doc).poses[0].x;
    const copyNs = Number(process.hrtime.bigint() - started) / BATCH;
    started = process.hrtime.bigint();
    for (let j = i; j < i + BATCH; j++) {
      editor.setInspector(moves[j] as (typeof moves)[number]);
      editor.commitInspector();
    }
    const commitNs = Number(process.hrtime.bigint() - started) / BATCH;
    copyTimes.push(copyNs);
    commitTimes.push(commitNs);
    ratios.push(commitNs / copyNs);
  }
  if (editor.undoDepth.value !== COMMITS) {
    throw new Error(`expected ${COMMITS} snapshots on the undo stack, found ${editor.undoDepth.value}`);
  }

  const withStacks = heapAfterCollection();
  editor.resetHistory();
  const withoutStacks = heapAfterCollection();
  const kept = Array.from({ length: COMMITS }, () => copyDocument(reference.doc));
  const withCopies = heapAfterCollection();
  sink += kept.length;
  if (Number.isNaN(sink)) console.log(sink);
  return {
    commitNs: median(commitTimes),
    copyNs: median(copyTimes),
    ratio: median(ratios),
    stackBytesPerCommit: (withStacks - withoutStacks) / COMMITS,
    copyBytes: (withCopies - withoutStacks) / COMMITS,
  };
}

// One run first to let the JIT settle; it is not reported.
run();
const results: RunResult[] = [];
for (let i = 0; i < RUNS; i++) results.push(run());

const fixed = (value: number, digits = 2): string => value.toFixed(digits);
console.log(`history: ${COMMITS} one-pixel drag commits, ${RUNS} runs, medians over runs`);
console.log("run  commit ns  copy ns  commit/copy  stack B/commit  copy B  stack/copy");
results.forEach((r, i) =>
  console.log(
    `${String(i + 1).padStart(3)}  ${fixed(r.commitNs, 0).padStart(9)}  ${fixed(r.copyNs, 0).padStart(7)}` +
      `  ${fixed(r.ratio).padStart(11)}  ${fixed(r.stackBytesPerCommit, 0).padStart(14)}` +
      `  ${fixed(r.copyBytes, 0).padStart(6)}  ${fixed(r.stackBytesPerCommit / r.copyBytes).padStart(10)}`,
  ),
);
const timeRatio = median(results.map((r) => r.ratio));
const memoryRatio = median(results.map((r) => r.stackBytesPerCommit / r.copyBytes));
console.log(
  `median: one commit costs ${fixed(timeRatio)} deep copies of the document ` +
    `(${fixed(median(results.map((r) => r.commitNs)), 0)} ns against ${fixed(median(results.map((r) => r.copyNs)), 0)} ns); ` +
    `the stacks hold ${fixed(memoryRatio)} deep copies per commit ` +
    `(${fixed(median(results.map((r) => r.stackBytesPerCommit)), 0)} B against ${fixed(median(results.map((r) => r.copyBytes)), 0)} B, ` +
    `${fixed((median(results.map((r) => r.stackBytesPerCommit)) * COMMITS) / 1048576)} MiB for ${COMMITS} commits)`,
);
