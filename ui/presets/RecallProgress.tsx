import { useState } from "preact/hooks";
import { editor } from "../editor/document";
import { recallsUnderWay } from "../daemon/live";
import { library } from "./presets";
import { recallProgressText, shownRecall } from "./recall-progress";
import type { RecallUnderWay } from "../daemon/live";

/**
 * The bar's fill, made once per recall: the animation's start is the moment it is made, so its
 * delay (how far the recall had come then) must not change on a later render.
 */
function ProgressFill({ recall }: { recall: RecallUnderWay }) {
  const [elapsed] = useState(() =>
    Math.min(recall.durationMs, Math.max(0, performance.now() - recall.startedAt)),
  );
  return (
    <span
      class="recall-progress-fill"
      style={{ animationDuration: `${Math.max(1, recall.durationMs)}ms`, animationDelay: `-${elapsed}ms` }}
    />
  );
}

/**
 * While a live recall runs, which preset is going on air and how far it has come, in the connection
 * bar in place of the status text; it goes when the recall ends, whether it finished, failed or was
 * replaced by a newer one.
 * The bar fills by a CSS animation over the recall's duration, started as far along as the daemon
 * told, so that it moves on every frame without any script.
 */
export function RecallProgress() {
  const chosen = editor.superSourceId.value;
  const recall = shownRecall(recallsUnderWay.value, chosen);
  if (!recall) return null;
  const text = recallProgressText(recall, library.value, chosen);
  return (
    <span class="recall-progress">
      <span class="recall-progress-text" title={text}>
        {text}
      </span>
      <span class="recall-progress-bar" role="progressbar" aria-label={text}>
        <ProgressFill key={recall.recall} recall={recall} />
      </span>
    </span>
  );
}
