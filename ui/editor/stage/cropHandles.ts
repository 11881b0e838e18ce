// The four edge handles of the selected box crop it instead of scaling it. Each pointer move of a
// crop drag that changes the crop is its own history step, as a numeric crop edit is.
import { batch } from "@preact/signals-core";
import { Control, type Rect, type TPointerEvent, type Transform } from "fabric/es";
import { editor } from "../document";
import { geometriesEqual } from "../documentData";
import type { CropEdge } from "../geometry";
import { snapX, snapY } from "../grid";
import { cropHandleMove, type Point } from "../stageRules";
import type { CropStage } from "./stageSurface";

const CROP_HANDLES: readonly { key: CropEdge; x: number; y: number; cursor: string }[] = [
  { key: "ml", x: -0.5, y: 0, cursor: "ew-resize" },
  { key: "mr", x: 0.5, y: 0, cursor: "ew-resize" },
  { key: "mt", x: 0, y: -0.5, cursor: "ns-resize" },
  { key: "mb", x: 0, y: 0.5, cursor: "ns-resize" },
];

export class CropHandles {
  /** The last pointer handed to a handle in this drag; none before its first move. */
  private cropPointer: Point | null = null;

  constructor(private readonly stage: CropStage) {}

  /** Replaces the box's edge handles by crop handles and drops the rotation handle. */
  install(box: Rect): void {
    const controls = { ...box.controls };
    for (const handle of CROP_HANDLES) {
      controls[handle.key] = new Control({
        x: handle.x,
        y: handle.y,
        cursorStyle: handle.cursor,
        actionName: "crop",
        actionHandler: (_e: TPointerEvent, _t: Transform, x: number, y: number) =>
          this.move(handle.key, x, y),
      });
    }
    delete controls.mtr;
    box.controls = controls;
  }

  /** A new press: the next crop drag starts afresh. */
  reset(): void {
    this.cropPointer = null;
  }

  /**
   * A handle's pointer move. Only the drag's first move reports a change: the canvas keeps it for
   * the whole drag and ends the drag as modified. For every move that reports one, fabric works
   * out all the box's handles again, which syncBox has just done for a box that moved (and a
   * box that did not move needs no new ones).
   */
  private move(edge: CropEdge, px: number, py: number): boolean {
    const selected = editor.selectedBox.value;
    if (selected === null || this.cropPointer === null) {
      this.cropPointer = { x: px, y: py };
      return true;
    }
    this.cropPointer = { x: px, y: py };
    const move = cropHandleMove(edge, editor.doc.poses[selected], { x: px, y: py }, snapX, snapY);
    if (!move) {
      this.stage.hideGuides();
      return false;
    }
    const pose = move.pose;
    editor.applyAspectLock(pose, edge);
    this.stage.showGuides(move.guides.xs, move.guides.ys);
    // Most steps of a drag land on the grid line the edge is already on: such a step writes nothing
    // new, and redrawing the stage and telling the inspector for it only cost the step its time.
    if (geometriesEqual(pose, editor.doc.poses[selected]) && geometriesEqual(pose, editor.inspector)) {
      batch(() => {
        editor.updateShownAspect(selected, pose);
        editor.layoutEdited.value = true;
      });
      return false;
    }
    // One change for whoever follows the document: the inspector's views are worked out once per
    // step, not once for each of the writes that make it.
    batch(() => {
      editor.updateShownAspect(selected, pose);
      editor.doc.poses[selected] = pose;
      editor.setInspector(pose);
      editor.pushHistory();
      editor.layoutEdited.value = true;
    });
    this.stage.syncBox(selected);
    return false;
  }
}
