// The chosen SuperSource as it is on air, drawn on the stage as thin outlines under the editor's
// boxes, so that the operator sees where the switcher is while designing where it goes: each box,
// the outer edge of each border on air (dashed), and a line naming the art on air. It follows the
// daemon's event stream: a change made on another panel shows at the next frame the stage draws.
import { computed, signal } from "@preact/signals-core";
import { FabricText, Rect, type FabricObject } from "fabric/es";
import { onAirLayout } from "../../daemon/live";
import { editor, posesOfRecord } from "../document";
import { STAGE_HEIGHT, STAGE_WIDTH, visibleRect, type BoxPose, type CanvasRect } from "../geometry";
import { readLook, type Look } from "../look";
import { artLayerLabel, borderEdge } from "../lookGeometry";
import { sourceLabel } from "../sources";

/** The tally's red: what is on air, as the live preset's mark and Apply. */
const OUTLINE_COLOUR = "#ef7373";
const OUTLINE_WIDTH = 1.5;
const BORDER_DASH = [6, 4];
const ART_CAPTION_FONT = "ui-monospace, SFMono-Regular, Menlo, monospace";

/** The "On air" switch of the canvas toolbar; the daemon's settings remember it. */
export const onAirOutlineOn = signal(true);

/** The chosen SuperSource's poses as on air, by box; null for a box the switcher did not tell. */
export const onAirPoses = computed((): readonly (BoxPose | null)[] | null => {
  const layout = onAirLayout(editor.superSourceId.value);
  return layout ? posesOfRecord(layout) : null;
});

/** The chosen SuperSource's look as on air; null while it is not known. */
export const onAirLook = computed((): Look | null => {
  const layout = onAirLayout(editor.superSourceId.value);
  return layout ? readLook(layout) : null;
});

/** Whether the stage can show what is on air: the stream tells a connected switcher with the chosen SuperSource. */
export const onAirKnown = computed(() => onAirPoses.value !== null);

function outlineRect(dashed: boolean): Rect {
  return new Rect({
    left: 0,
    top: 0,
    width: 0,
    height: 0,
    originX: "left",
    originY: "top",
    fill: "",
    stroke: OUTLINE_COLOUR,
    strokeWidth: OUTLINE_WIDTH,
    strokeDashArray: dashed ? BORDER_DASH : null,
    selectable: false,
    evented: false,
    visible: false,
    objectCaching: false,
  });
}

/** Puts `rect`'s line just inside `edge`, or hides it for null; answers whether anything changed. */
function placeOutline(rect: Rect, edge: CanvasRect | null): boolean {
  if (edge === null) {
    if (!rect.visible) return false;
    rect.set({ visible: false });
    return true;
  }
  // The stroke's outer edge is the rectangle's edge, so the line lies inside it.
  const next = {
    left: edge.left,
    top: edge.top,
    width: Math.max(0, edge.width - OUTLINE_WIDTH),
    height: Math.max(0, edge.height - OUTLINE_WIDTH),
  };
  if (
    rect.visible &&
    rect.left === next.left &&
    rect.top === next.top &&
    rect.width === next.width &&
    rect.height === next.height
  )
    return false;
  rect.set({ ...next, visible: true });
  return true;
}

function outlineShown(rect: Rect | undefined): CanvasRect | null {
  if (!rect?.visible) return null;
  return {
    left: rect.left,
    top: rect.top,
    width: rect.width + OUTLINE_WIDTH,
    height: rect.height + OUTLINE_WIDTH,
  };
}

/**
 * The four outlines, box 1 lowest; each lies inside the visible rectangle of its box on air, and
 * its border's outer edge (or, for a border with no outer width, its inner edge) is dashed.
 */
export class OnAirOutline {
  readonly rects: Rect[] = [0, 1, 2, 3].map(() => outlineRect(false));
  readonly borderRects: Rect[] = [0, 1, 2, 3].map(() => outlineRect(true));
  readonly artCaption = new FabricText("", {
    left: 8,
    top: STAGE_HEIGHT - 8,
    originX: "left",
    originY: "bottom",
    fontFamily: ART_CAPTION_FONT,
    // The source labels' size: the stage is drawn at half its size in a small window.
    fontSize: 14,
    fill: OUTLINE_COLOUR,
    // Legible over the art's hatching.
    backgroundColor: "rgba(12, 21, 29, 0.85)",
    selectable: false,
    evented: false,
    visible: false,
    objectCaching: false,
  });

  /** The objects to add to the stage, lowest first. */
  objects(): FabricObject[] {
    return [...this.rects, ...this.borderRects, this.artCaption];
  }

  /**
   * Puts the outlines at `poses` with the borders of `look` (none shows none) and names its art with
   * the inputs' short names; answers whether anything changed.
   */
  show(
    poses: readonly (BoxPose | null)[] | null,
    look: Look | null,
    names: ReadonlyMap<number, string>,
  ): boolean {
    let changed = false;
    this.rects.forEach((rect, t) => {
      const pose = poses?.[t] ?? null;
      const v = pose?.enabled ? visibleRect(pose, STAGE_WIDTH, STAGE_HEIGHT) : null;
      changed = placeOutline(rect, v) || changed;
      const edge = v && look ? borderEdge(look, t, v, STAGE_WIDTH) : null;
      changed = placeOutline(this.borderRects[t] as Rect, edge) || changed;
    });
    const art = poses !== null ? look?.art : null;
    const label = art ? artLayerLabel(art.placement, sourceLabel(art.fillSource, names)) : "";
    const caption = label === "" ? "" : `On air ${label.charAt(0).toLowerCase()}${label.slice(1)}`;
    if (caption !== this.artCaption.text || (caption !== "") !== this.artCaption.visible) {
      this.artCaption.set({ text: caption, visible: caption !== "" });
      changed = true;
    }
    return changed;
  }

  /** Where outline `t` is drawn (its outer edge), or null while it is hidden. */
  shownRect(t: number): CanvasRect | null {
    return outlineShown(this.rects[t]);
  }

  /** Where the dashed edge of box `t`'s border on air is drawn, or null while none is. */
  shownBorderRect(t: number): CanvasRect | null {
    return outlineShown(this.borderRects[t]);
  }

  /** The line naming the art on air, or null while none is shown. */
  shownArt(): string | null {
    return this.artCaption.visible ? this.artCaption.text : null;
  }
}
