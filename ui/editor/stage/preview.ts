// Plays the motion of a recall on the stage, from the switcher's chosen SuperSource to the
// editor's layout, without touching the switcher. The frames come from the pure frame function
// that the daemon's animation is checked against; this module only fetches the start and draws.
import { signal } from "@preact/signals-core";
import { daemonClient } from "../../daemon/client";
import { onAirLayout } from "../../daemon/live";
import { errorMessage, generalError } from "../../errors/errors";
import { editor, posesOfSuperSource } from "../document";
import type { BoxPose } from "../geometry";
import { previewFrame, previewPlan } from "../motion";
import { mountedStage } from "./stage";

export const SUPERSOURCE_UNAVAILABLE = "Current SuperSource state is unavailable";

/** A preview is playing; the Preview button is disabled meanwhile. */
export const previewPlaying = signal(false);

/**
 * The switcher's poses of the chosen SuperSource, each missing box taken from the editor: as the
 * event stream told them, or read from the daemon while the stream does not tell them.
 */
async function switcherPoses(): Promise<BoxPose[]> {
  const chosen = editor.superSourceId.value;
  const streamed = onAirLayout(chosen);
  const superSources = streamed ? [streamed] : (await daemonClient().fetchState()).superSources;
  const poses = posesOfSuperSource(superSources, chosen, editor.doc.poses);
  if (poses === null) throw new Error(SUPERSOURCE_UNAVAILABLE);
  return poses;
}

/** The Preview button: plays once; a failed state read shows its message and plays nothing. */
export async function playPreview(): Promise<void> {
  const stage = mountedStage();
  if (!stage || previewPlaying.value) return;
  generalError.value = "";
  previewPlaying.value = true;
  let startPoses: BoxPose[];
  try {
    startPoses = await switcherPoses();
  } catch (error) {
    generalError.value = errorMessage(error);
    previewPlaying.value = false;
    return;
  }
  const plan = previewPlan(editor.doc, startPoses);
  // The start of the motion is drawn as soon as it is known and before its clock starts: the
  // first picture's one-time work (the start poses' labels, the first run of the frame code)
  // then delays no frame of the motion itself.
  const startEnabled = editor.doc.poses.map((pose) => pose.enabled);
  stage.showPreviewFrame(previewFrame(plan, startPoses, startEnabled, 0).boxes);
  const t0 = performance.now();
  const frame = (): void => {
    // A stage torn down meanwhile ends the preview without drawing.
    if (mountedStage() !== stage) {
      previewPlaying.value = false;
      return;
    }
    const enabled = editor.doc.poses.map((pose) => pose.enabled);
    const shown = previewFrame(plan, startPoses, enabled, performance.now() - t0);
    stage.showPreviewFrame(shown.boxes);
    if (!shown.done) {
      requestAnimationFrame(frame);
      return;
    }
    previewPlaying.value = false;
    stage.resetPreviewOpacity();
    editor.syncCanvas();
  };
  requestAnimationFrame(frame);
}
