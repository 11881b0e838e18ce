// The moments of the start-up that wait for the first picture. The first picture is the stage and
// the connection bar with the daemon's first status; the inspector and the preset panel follow it,
// since laying them out and painting them with it made the page's part of the start in the window a
// third longer.
// Each moment writes one console line (the start-up benchmark waits for them; the shell copies
// console lines to standard output only while its debug log is on, so elsewhere they stay in the
// console).
import { effect, signal } from "@preact/signals-core";
import { mountedStage } from "../editor/stage/stage";
import { status } from "../connection/connection";

export const STAGE_SHOWN_LINE = "isoquad: stage built, first status shown";
export const VIEW_SHOWN_LINE = "isoquad: whole view shown";

/**
 * How long after the stage is painted the rest of the view waits at most for the first status: a
 * daemon that is slow to answer must not keep the inspector and the presets away.
 */
export const REST_OF_VIEW_WAIT_MS = 300;

/** Whether the panels the first picture leaves out may render. */
export const restOfView = signal(false);

/** Runs `work` after the first frame that has the stage painted. */
export function afterStagePainted(work: () => void): void {
  // A frame callback runs before its frame is painted; a task queued from it runs after.
  const nextFrame = () =>
    requestAnimationFrame(() => {
      if (mountedStage() === null) nextFrame();
      else setTimeout(work, 0);
    });
  nextFrame();
}

function showRestOfView(): void {
  if (restOfView.value) return;
  restOfView.value = true;
  afterStagePainted(() => console.info(VIEW_SHOWN_LINE));
}

/**
 * Logs the first picture's line once, after the first frame that has both the stage and a daemon
 * status painted, and lets the rest of the view render then, or `REST_OF_VIEW_WAIT_MS` after the
 * stage is painted if the status has not come by then.
 */
export function markStageShown(): void {
  let armed = false;
  const stop = effect(() => {
    if (armed || status.value === undefined) return;
    armed = true;
    afterStagePainted(() => {
      console.info(STAGE_SHOWN_LINE);
      showRestOfView();
    });
    queueMicrotask(() => stop());
  });
  afterStagePainted(() => setTimeout(showRestOfView, REST_OF_VIEW_WAIT_MS));
}
