// One console line at the end of the start-up: the stage built and the first daemon status on
// screen. The start-up benchmark waits for it; the shell copies console lines to standard output
// only while its debug log is on, so elsewhere the line stays in the console.
import { effect } from "@preact/signals-core";
import { mountedStage } from "../editor/stage/stage";
import { status } from "../connection/connection";

export const STAGE_SHOWN_LINE = "isoquad: stage built, first status shown";

/** Logs the line once, after the first frame that has both the stage and a daemon status painted. */
export function markStageShown(): void {
  let armed = false;
  const stop = effect(() => {
    if (armed || status.value === undefined) return;
    armed = true;
    // A frame callback runs before its frame is painted; a task queued from it runs after.
    const nextFrame = () =>
      requestAnimationFrame(() => {
        if (mountedStage() === null) nextFrame();
        else setTimeout(() => console.info(STAGE_SHOWN_LINE), 0);
      });
    nextFrame();
    queueMicrotask(() => stop());
  });
}
