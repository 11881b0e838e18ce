// The moments of the start-up that wait for the first picture: one console line once the stage is
// built and the first daemon status is on screen (the start-up benchmark waits for it; the shell
// copies console lines to standard output only while its debug log is on, so elsewhere the line
// stays in the console), and the start of the work that shows nothing on that picture.
import { effect } from "@preact/signals-core";
import { mountedStage } from "../editor/stage/stage";
import { status } from "../connection/connection";

export const STAGE_SHOWN_LINE = "isoquad: stage built, first status shown";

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

/** Logs the line once, after the first frame that has both the stage and a daemon status painted. */
export function markStageShown(): void {
  let armed = false;
  const stop = effect(() => {
    if (armed || status.value === undefined) return;
    armed = true;
    afterStagePainted(() => console.info(STAGE_SHOWN_LINE));
    queueMicrotask(() => stop());
  });
}
