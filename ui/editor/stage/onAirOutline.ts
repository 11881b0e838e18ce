// The chosen SuperSource as it is on air, drawn on the stage as thin outlines under the editor's
// boxes, so that the operator sees where the switcher is while designing where it goes. It follows
// the daemon's event stream: a change made on another panel shows at the next frame the stage draws.
import { computed, signal } from "@preact/signals-core";
import { Rect } from "fabric/es";
import { onAirLayout } from "../../daemon/live";
import { editor, posesOfRecord } from "../document";
import { STAGE_HEIGHT, STAGE_WIDTH, visibleRect, type BoxPose, type CanvasRect } from "../geometry";

/** The tally's red: what is on air, as the live preset's mark and Apply. */
const OUTLINE_COLOUR = "#ef7373";
const OUTLINE_WIDTH = 1.5;

/** The "On air" switch of the canvas toolbar; the daemon's settings remember it. */
export const onAirOutlineOn = signal(true);

/** The chosen SuperSource's poses as on air, by box; null for a box the switcher did not tell. */
export const onAirPoses = computed((): readonly (BoxPose | null)[] | null => {
  const layout = onAirLayout(editor.superSourceId.value);
  return layout ? posesOfRecord(layout) : null;
});

/** Whether the stage can show what is on air: the stream tells a connected switcher with the chosen SuperSource. */
export const onAirKnown = computed(() => onAirPoses.value !== null);

/** The four outlines, box 1 lowest; each lies inside the visible rectangle of its box on air. */
export class OnAirOutline {
  readonly rects: Rect[] = [0, 1, 2, 3].map(
    () =>
      new Rect({
        left: 0,
        top: 0,
        width: 0,
        height: 0,
        originX: "left",
        originY: "top",
        fill: "",
        stroke: OUTLINE_COLOUR,
        strokeWidth: OUTLINE_WIDTH,
        selectable: false,
        evented: false,
        visible: false,
        objectCaching: false,
      }),
  );

  /** Puts the outlines at `poses` (none shows none); answers whether anything changed. */
  show(poses: readonly (BoxPose | null)[] | null): boolean {
    let changed = false;
    this.rects.forEach((rect, t) => {
      const pose = poses?.[t] ?? null;
      if (pose === null || !pose.enabled) {
        if (rect.visible) {
          rect.set({ visible: false });
          changed = true;
        }
        return;
      }
      const v = visibleRect(pose, STAGE_WIDTH, STAGE_HEIGHT);
      // The stroke's outer edge is the visible rectangle's edge, so the line lies inside it.
      const next = {
        left: v.left,
        top: v.top,
        width: Math.max(0, v.width - OUTLINE_WIDTH),
        height: Math.max(0, v.height - OUTLINE_WIDTH),
      };
      if (
        rect.visible &&
        rect.left === next.left &&
        rect.top === next.top &&
        rect.width === next.width &&
        rect.height === next.height
      )
        return;
      rect.set({ ...next, visible: true });
      changed = true;
    });
    return changed;
  }

  /** Where outline `t` is drawn (its outer edge), or null while it is hidden. */
  shownRect(t: number): CanvasRect | null {
    const rect = this.rects[t];
    if (!rect?.visible) return null;
    return {
      left: rect.left,
      top: rect.top,
      width: rect.width + OUTLINE_WIDTH,
      height: rect.height + OUTLINE_WIDTH,
    };
  }
}
