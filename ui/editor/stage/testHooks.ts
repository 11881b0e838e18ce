// Read-only views of the stage for the browser tests and the benchmarks, present only when the
// page's address carries the query flag "test-hooks".
import type { Rect } from "fabric/es";
import { editor } from "../document";
import { objectVisibleRect } from "./boxObjects";
import type { StageSurface } from "./stageSurface";

export function exposeTestHooks(stage: StageSurface): void {
  const hooks = {
    visibleRect: (i: number) => {
      const box = stage.boxes[i];
      return box ? objectVisibleRect(box) : null;
    },
    activeBox: () => {
      const active = stage.canvas.getActiveObject();
      const index = stage.boxes.indexOf(active as Rect);
      return index < 0 ? null : index;
    },
    visibleGuides: () => stage.visibleGuides(),
    // Where box i's outline of the layout on air is drawn, or null while it is hidden.
    onAirRect: (i: number) => stage.onAir.shownRect(i),
    // Where the dashed edge of box i's border on air is drawn, and the line naming the art on air.
    onAirBorderRect: (i: number) => stage.onAir.shownBorderRect(i),
    onAirArt: () => stage.onAir.shownArt(),
    // Box i's border as drawn (its ring and colour), or null while it shows none.
    border: (i: number) => {
      const ring = stage.rings[i];
      return ring?.visible && ring.ring ? { ...ring.ring, colour: ring.colour } : null;
    },
    // The art layer's name and whether it lies over the boxes, or null while it is hidden.
    art: () => {
      if (!stage.art.visible) return null;
      const objects = stage.canvas.getObjects();
      const over = objects.indexOf(stage.art) > objects.indexOf(stage.boxes[0] as Rect);
      return { label: stage.art.label, over };
    },
    look: () =>
      JSON.parse(
        JSON.stringify({
          art: editor.doc.art,
          border: editor.doc.border,
          boxBorders: editor.doc.boxBorders,
          artChangeAt: editor.doc.artChangeAt,
        }),
      ) as unknown,
    // Where the selected box's handle `key` ("ml", "tl", …) is drawn and found, in stage units.
    handle: (key: string) => {
      const point = stage.canvas.getActiveObject()?.oCoords[key];
      return point ? { x: point.x, y: point.y } : null;
    },
    gridLineCount: () => stage.gridLineCount(),
    poses: () => JSON.parse(JSON.stringify(editor.doc.poses)) as unknown,
    undoDepth: () => editor.undoDepth.value,
    // The drag benchmark times the canvas's renders through it.
    canvas: stage.canvas,
  };
  (window as unknown as { isoquadStage?: typeof hooks }).isoquadStage = hooks;
}
