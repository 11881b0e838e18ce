// The moments of the start-up that wait for the first picture. The first picture is the stage and
// the connection bar with the daemon's first status; the inspector and the preset panel follow it,
// since laying them out and painting them with it made the page's part of the start in the window a
// third longer. Their code loads only then (lazy.tsx), and so does what else waits for that picture.
// Each moment writes one console line (the start-up benchmark waits for them; the shell copies
// console lines to standard output only while its debug log is on, so elsewhere they stay in the
// console).
import { effect } from "@preact/signals-core";
import { mountedStage } from "../editor/stage/stage";
import { status } from "../connection/connection";
import { isInsideShell } from "../shell/bridge";
import { laterView } from "./lazy";
import { writeStartUpParts } from "./startup-parts";

export const STAGE_SHOWN_LINE = "isoquad: stage built, first status shown";
export const VIEW_SHOWN_LINE = "isoquad: whole view shown";

/**
 * How long after the stage is painted the rest of the view waits at most for the first status: a
 * daemon that is slow to answer must not keep the inspector and the presets away.
 */
export const REST_OF_VIEW_WAIT_MS = 300;

/**
 * Inside the shell the first picture is drawn in the generic family that the page's font list ends
 * in, and the rest of the view comes with the list's own family. The shell's font configuration
 * sends that list to a Linux family of its own (Inter), and the first use of its faces (opening and
 * reading each weight's file, drawing its glyphs) made the first picture's style, layout and paint
 * over twice as long as with the generic family's; a browser has no such configuration, and its page
 * starts in its own font at once.
 */
function genericFontUntilRestOfView(): () => void {
  const body = document.body;
  body.style.fontFamily = "sans-serif";
  return () => body.style.removeProperty("font-family");
}

/** Runs `work` after the first frame that has the stage painted. */
export function afterStagePainted(work: () => void): void {
  // A frame callback runs before its frame is painted; a task queued from it runs after.
  const nextFrame = () =>
    requestAnimationFrame(() => {
      if (mountedStage() === null) nextFrame();
      else {
        performance.mark("isoquad: frame with the stage begins");
        setTimeout(work, 0);
      }
    });
  nextFrame();
}

/**
 * Logs the first picture's line once, after the first frame that has both the stage and a daemon
 * status painted, and then loads and renders the rest of the view, in the page's own font, and runs
 * `afterFirstPicture`; or does so `REST_OF_VIEW_WAIT_MS` after the stage is painted if the status has
 * not come by then. Call it before the view renders, so that the first picture is in the generic font.
 */
export function markStageShown(afterFirstPicture: () => void): void {
  const pageFont = isInsideShell() ? genericFontUntilRestOfView() : () => undefined;
  let restShown = false;
  const showRestOfView = () => {
    if (restShown) return;
    restShown = true;
    afterFirstPicture();
    void laterView.load().then(
      () => {
        // In the same frame as the panels, which render from here: the page is laid out once more, not twice.
        pageFont();
        afterStagePainted(() => {
          performance.mark("isoquad: whole view shown");
          console.info(VIEW_SHOWN_LINE);
          writeStartUpParts();
        });
      },
      () => pageFont(),
    );
  };
  let armed = false;
  const stop = effect(() => {
    if (armed || status.value === undefined) return;
    armed = true;
    afterStagePainted(() => {
      performance.mark("isoquad: stage shown");
      console.info(STAGE_SHOWN_LINE);
      showRestOfView();
    });
    queueMicrotask(() => stop());
  });
  afterStagePainted(() => setTimeout(showRestOfView, REST_OF_VIEW_WAIT_MS));
}
