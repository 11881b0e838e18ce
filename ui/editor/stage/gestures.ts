// The stage's pointer gestures: selecting (and cycling through overlapping boxes), moving the
// selected box past a threshold with snapping and guides, and ending the canvas's own corner
// resizes and crop drags. The canvas reports the events; the rules live in stageRules.
import type { Canvas, FabricObject, Rect, TPointerEventInfo, Transform } from "fabric/es";
import { editor, isBoxIndex, type BoxIndex } from "../document";
import {
  STAGE_HEIGHT,
  STAGE_WIDTH,
  snapMovedRect,
  snapResizedRect,
  strokeOutset,
  type Edge,
} from "../geometry";
import { gridColumns, gridRows, snapping } from "../grid";
import {
  cycleSelection,
  dragBegins,
  hitTest,
  moveGuides,
  nearHandle,
  objectBounds,
  resizeEdgesOf,
  scalingGuides,
} from "../stageRules";
import { objectVisibleRect, setObjectRect } from "./boxObjects";
import type { CropHandles } from "./cropHandles";
import type { StageSurface } from "./stageSurface";

interface PointerRecord {
  x: number;
  y: number;
  hitIds: number[];
  dragBoxId?: BoxIndex;
  dragOffsetX?: number;
  dragOffsetY?: number;
  usesTransformHandle: boolean;
}

export class StageGestures {
  private pointer: PointerRecord | null = null;
  private draggedBox: BoxIndex | null = null;
  private lastHitKey: string | null = null;
  private transformInProgress = false;
  private cropAction = false;
  private resizeEdges: Edge[] | null = null;

  constructor(
    private readonly stage: StageSurface,
    private readonly crop: CropHandles,
    canvas: Canvas,
  ) {
    canvas.on("mouse:down", (opt) => this.pointerDown(opt));
    canvas.on("mouse:move", (opt) => this.pointerMove(opt));
    canvas.on("mouse:up", () => this.pointerUp());
    canvas.on("before:transform", ({ transform }) => this.beforeTransform(transform));
    canvas.on("object:scaling", ({ target }) => this.scaling(target));
    canvas.on("object:modified", ({ target }) => this.modified(target));
  }

  /** Forgets the stack of the last selecting click. */
  forgetLastHit(): void {
    this.lastHitKey = null;
  }

  private pointerDown(opt: TPointerEventInfo): void {
    const { stage } = this;
    const p = { x: opt.scenePoint.x, y: opt.scenePoint.y };
    const hitIds = hitTest(
      stage.boxes.map((box, t) => ({
        enabled: editor.doc.poses[t as BoxIndex].enabled,
        bounds: objectBounds(box),
      })),
      p,
    );
    const record: PointerRecord = { x: p.x, y: p.y, hitIds, usesTransformHandle: false };
    const selected = editor.selectedBox.value;
    if (selected !== null && hitIds.includes(selected)) {
      const box = stage.boxes[selected] as Rect;
      record.dragBoxId = selected;
      record.dragOffsetX = p.x - box.left;
      record.dragOffsetY = p.y - box.top;
    }
    const active = stage.canvas.getActiveObject();
    const onHandle = Boolean(opt.transform?.corner) || Boolean(active?.findControl(opt.viewportPoint));
    if (onHandle || nearHandle(stage.selectedBounds(), p)) record.usesTransformHandle = true;
    this.pointer = record;
    this.draggedBox = null;
    this.crop.reset();
  }

  private pointerMove(opt: TPointerEventInfo): void {
    const record = this.pointer;
    if (!record || record.dragBoxId === undefined || record.usesTransformHandle || this.transformInProgress) {
      return;
    }
    const p = opt.scenePoint;
    if (this.draggedBox === null) {
      if (!dragBegins(record, p)) return;
      this.draggedBox = record.dragBoxId;
    }
    const box = this.stage.boxes[this.draggedBox] as Rect;
    const r = strokeOutset({
      left: p.x - (record.dragOffsetX ?? 0),
      top: p.y - (record.dragOffsetY ?? 0),
      width: box.width * box.scaleX,
      height: box.height * box.scaleY,
    });
    const moved = snapping.value
      ? snapMovedRect(r, STAGE_WIDTH, STAGE_HEIGHT, gridColumns.value, gridRows.value)
      : r;
    setObjectRect(box, moved);
    this.stage.followLabels(box);
    const guides = moveGuides(moved, gridColumns.value, gridRows.value);
    this.stage.showGuides(guides.xs, guides.ys);
  }

  private pointerUp(): void {
    const { stage } = this;
    const record = this.pointer;
    if (record) {
      const selected = editor.selectedBox.value;
      if (this.draggedBox !== null) {
        const box = stage.boxes[this.draggedBox] as Rect;
        if (snapping.value) {
          setObjectRect(
            box,
            snapMovedRect(
              objectVisibleRect(box),
              STAGE_WIDTH,
              STAGE_HEIGHT,
              gridColumns.value,
              gridRows.value,
            ),
          );
        }
        stage.followLabels(box);
        stage.commitObject(box);
        this.lastHitKey = null;
      } else if ((record.usesTransformHandle || this.transformInProgress) && selected !== null) {
        stage.selectBox(selected);
        this.lastHitKey = null;
      } else if (record.hitIds.length > 0) {
        const next = cycleSelection(record.hitIds, this.lastHitKey, selected);
        if (isBoxIndex(next.selected)) stage.selectBox(next.selected);
        this.lastHitKey = next.key;
      } else {
        stage.clearSelection();
      }
    }
    this.pointer = null;
    this.draggedBox = null;
    this.crop.reset();
    this.transformInProgress = false;
    stage.hideGuides();
  }

  private beforeTransform(transform: Transform): void {
    if (transform.action === "drag") return;
    this.transformInProgress = true;
    this.cropAction = transform.action === "crop";
    this.resizeEdges = this.cropAction ? null : resizeEdgesOf(transform.corner);
  }

  private scaling(target: FabricObject): void {
    if (!this.resizeEdges) return;
    this.stage.followLabels(target);
    const guides = scalingGuides(
      objectVisibleRect(target),
      this.resizeEdges,
      gridColumns.value,
      gridRows.value,
    );
    this.stage.showGuides(guides.xs, guides.ys);
  }

  private modified(target: FabricObject): void {
    if (this.draggedBox !== null) return;
    if (this.cropAction) {
      this.cropAction = false;
      this.stage.syncCanvas();
      return;
    }
    if (!this.resizeEdges) return;
    const r = objectVisibleRect(target);
    const resized = snapping.value
      ? snapResizedRect(r, STAGE_WIDTH, STAGE_HEIGHT, gridColumns.value, this.resizeEdges, gridRows.value)
      : r;
    setObjectRect(target, resized);
    this.stage.followLabels(target);
    this.stage.commitObject(target);
    this.resizeEdges = null;
  }
}
