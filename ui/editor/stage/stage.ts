// The stage: the editor's picture of the switcher output on a 960 × 540 fabric canvas. It never
// owns layout data; it draws the editor document and hands every finished gesture back to it.
import {
  Canvas,
  Control,
  FabricText,
  Line,
  Rect,
  type FabricObject,
  type TPointerEvent,
  type TPointerEventInfo,
  type Transform,
} from "fabric/es";
import { editor, isBoxIndex, type BoxIndex } from "../document";
import {
  STAGE_HEIGHT,
  STAGE_WIDTH,
  snapMovedRect,
  snapResizedRect,
  strokeInset,
  strokeOutset,
  visibleRect,
  visibleRectToPose,
  type BoxPose,
  type CanvasRect,
  type CropEdge,
  type Edge,
} from "../geometry";
import { gridColumns, gridRows, snapX, snapY, snapping } from "../grid";
import { inputShortNames, sourceLabel } from "../sources";
import {
  ARROW_STEPS,
  cropHandleMove,
  cycleSelection,
  dragBegins,
  gridLines,
  hitTest,
  moveGuides,
  nearHandle,
  nudgeRect,
  objectBounds,
  resizeEdgesOf,
  scalingGuides,
  type Point,
} from "../stageRules";

const BOX_COLOURS: readonly (readonly [string, string])[] = [
  ["rgba(139, 94, 60, 0.18)", "rgb(139, 94, 60)"],
  ["rgba(201, 90, 90, 0.18)", "rgb(201, 90, 90)"],
  ["rgba(217, 143, 61, 0.18)", "rgb(217, 143, 61)"],
  ["rgba(215, 185, 75, 0.18)", "rgb(215, 185, 75)"],
];
const LABEL_FONT = "ui-monospace, SFMono-Regular, Menlo, monospace";
const BOX_LABEL_RISE = 12;
const SOURCE_LABEL_DROP = 14;
/** Key presses from these keep their own keys (typing, toggling, choosing). */
const FIELD_SELECTOR = 'input, select, textarea, button, [contenteditable="true"]';

const CROP_HANDLES: readonly { key: CropEdge; x: number; y: number; cursor: string }[] = [
  { key: "ml", x: -0.5, y: 0, cursor: "ew-resize" },
  { key: "mr", x: 0.5, y: 0, cursor: "ew-resize" },
  { key: "mt", x: 0, y: -0.5, cursor: "ns-resize" },
  { key: "mb", x: 0, y: 0.5, cursor: "ns-resize" },
];

interface PointerRecord {
  x: number;
  y: number;
  hitIds: number[];
  dragBoxId?: BoxIndex;
  dragOffsetX?: number;
  dragOffsetY?: number;
  usesTransformHandle: boolean;
}

const inert = { selectable: false, evented: false } as const;

/** A box object's visible rectangle: the stroke's outer edge of its scaled geometry. */
export function objectVisibleRect(o: FabricObject): CanvasRect {
  return strokeOutset({
    left: o.left,
    top: o.top,
    width: o.width * o.scaleX,
    height: o.height * o.scaleY,
  });
}

function setObjectRect(o: FabricObject, v: CanvasRect): void {
  const r = strokeInset(v);
  o.set({ left: r.left, top: r.top, width: r.width, height: r.height, scaleX: 1, scaleY: 1 });
  o.setCoords();
}

function centreOf(o: FabricObject): Point {
  const b = objectBounds(o);
  return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
}

export class Stage {
  readonly canvas: Canvas;
  readonly boxes: Rect[] = [];
  private readonly boxLabels: FabricText[] = [];
  private readonly sourceLabels: FabricText[] = [];
  private readonly guides: Line[] = [];
  private gridObjects: Line[] = [];

  private pointer: PointerRecord | null = null;
  private draggedBox: BoxIndex | null = null;
  private lastHitKey: string | null = null;
  private transformInProgress = false;
  private cropAction = false;
  private resizeEdges: Edge[] | null = null;
  private cropPointer: Point | null = null;

  constructor(element: HTMLCanvasElement) {
    this.canvas = new Canvas(element, {
      width: STAGE_WIDTH,
      height: STAGE_HEIGHT,
      backgroundColor: "#0c151d",
      selection: false,
      preserveObjectStacking: true,
      uniformScaling: true,
      stopContextMenu: true,
      fireRightClick: true,
      fireMiddleClick: true,
      renderOnAddRemove: false,
    });
    // The drawing surface stays 960 × 540; the page shows it at the panel's width and fabric
    // converts every pointer back to the surface's coordinates.
    this.canvas.setDimensions({ width: "100%", height: "100%" }, { cssOnly: true });

    this.redrawGrid();
    for (let i = 0; i < 4; i++) {
      const vertical = i < 2;
      const guide = new Line(vertical ? [0, 0, 0, STAGE_HEIGHT] : [0, 0, STAGE_WIDTH, 0], {
        ...inert,
        stroke: "#fbbf24",
        strokeWidth: 1,
        strokeDashArray: [6, 4],
        visible: false,
        objectCaching: false,
      });
      this.guides.push(guide);
      this.canvas.add(guide);
    }
    editor.doc.poses.forEach((pose, index) => {
      const [fill, stroke] = BOX_COLOURS[index] as readonly [string, string];
      const v = visibleRect(pose, STAGE_WIDTH, STAGE_HEIGHT);
      const box = new Rect({
        ...strokeInset(v),
        originX: "left",
        originY: "top",
        fill,
        stroke,
        strokeWidth: 3,
        cornerColor: "#fbbf24",
        cornerStrokeColor: "#172033",
        cornerSize: 13,
        transparentCorners: false,
        borderColor: "#fbbf24",
        lockRotation: true,
        lockMovementX: true,
        lockMovementY: true,
        lockScalingFlip: true,
        selectable: false,
        evented: false,
        objectCaching: false,
      });
      box.setControlVisible("mtr", false);
      const controls = { ...box.controls };
      for (const handle of CROP_HANDLES) {
        controls[handle.key] = new Control({
          x: handle.x,
          y: handle.y,
          cursorStyle: handle.cursor,
          actionName: "crop",
          actionHandler: (_e: TPointerEvent, _t: Transform, x: number, y: number) =>
            this.cropHandle(handle.key, x, y),
        });
      }
      delete controls.mtr;
      box.controls = controls;
      this.boxes.push(box);
      this.canvas.add(box);
    });
    const centres = editor.doc.poses.map((pose) => {
      const v = visibleRect(pose, STAGE_WIDTH, STAGE_HEIGHT);
      return { x: v.left + v.width / 2, y: v.top + v.height / 2 };
    });
    centres.forEach((c, index) => {
      const label = new FabricText(`Box ${index + 1}`, {
        ...inert,
        left: c.x,
        top: c.y,
        originX: "center",
        originY: "center",
        fontFamily: LABEL_FONT,
        fontSize: 24,
        fontWeight: "bold",
        fill: "#f8fafc",
      });
      this.boxLabels.push(label);
      this.canvas.add(label);
    });
    centres.forEach((c, index) => {
      const pose = editor.doc.poses[index as BoxIndex];
      const label = new FabricText(sourceLabel(pose.source, inputShortNames.value), {
        ...inert,
        left: c.x,
        top: c.y + SOURCE_LABEL_DROP,
        originX: "center",
        originY: "center",
        fontFamily: LABEL_FONT,
        fontSize: 14,
        fill: "#9db1c0",
      });
      this.sourceLabels.push(label);
      this.canvas.add(label);
    });

    this.canvas.on("mouse:down", (opt) => this.pointerDown(opt));
    this.canvas.on("mouse:move", (opt) => this.pointerMove(opt));
    this.canvas.on("mouse:up", () => this.pointerUp());
    this.canvas.on("before:transform", ({ transform }) => this.beforeTransform(transform));
    this.canvas.on("object:scaling", ({ target }) => this.scaling(target));
    this.canvas.on("object:modified", ({ target }) => this.modified(target));
    window.addEventListener("keydown", this.keyDown);
  }

  dispose(): void {
    window.removeEventListener("keydown", this.keyDown);
    void this.canvas.dispose();
  }

  /** Redraws every box and label from the document and the selection. */
  syncCanvas(): void {
    const selected = editor.selectedBox.value;
    editor.doc.poses.forEach((pose, t) => {
      const box = this.boxes[t] as Rect;
      setObjectRect(box, visibleRect(pose, STAGE_WIDTH, STAGE_HEIGHT));
      const live = t === selected && pose.enabled;
      box.set({ visible: pose.enabled, selectable: live, evented: live });
      const c = centreOf(box);
      (this.boxLabels[t] as FabricText).set({
        text: `Box ${t + 1}`,
        left: c.x,
        top: c.y - BOX_LABEL_RISE,
        visible: pose.enabled,
      });
      (this.sourceLabels[t] as FabricText).set({
        text: sourceLabel(pose.source, inputShortNames.value),
        left: c.x,
        top: c.y + SOURCE_LABEL_DROP,
        visible: pose.enabled,
      });
    });
    this.activate(selected);
    this.canvas.requestRenderAll();
  }

  /** Draws one preview frame: every box at its frame pose, with its labels shown or hidden. */
  showPreviewFrame(frames: readonly { pose: BoxPose; shown: boolean; opacity: number }[]): void {
    frames.forEach(({ pose, shown, opacity }, t) => {
      const box = this.boxes[t];
      if (!box) return;
      setObjectRect(box, visibleRect(pose, STAGE_WIDTH, STAGE_HEIGHT));
      box.set({ visible: shown, opacity });
      this.followLabels(box);
      this.boxLabels[t]?.set({ visible: shown });
      const label = this.sourceLabels[t];
      const text = sourceLabel(pose.source, inputShortNames.value);
      // Setting a text measures it again, even an unchanged one; the input changes at most once.
      if (label && label.text !== text) label.set({ text });
      label?.set({ visible: shown });
    });
    this.canvas.requestRenderAll();
  }

  /** After a preview: a box it left hidden must not stay faint once it is switched on again. */
  resetPreviewOpacity(): void {
    for (const box of this.boxes) box.set({ opacity: 1 });
  }

  /** Moves a box's two labels to its object's current centre. */
  followLabels(o: FabricObject): void {
    const t = this.boxes.indexOf(o as Rect);
    if (t < 0) return;
    const c = centreOf(o);
    this.boxLabels[t]?.set({ left: c.x, top: c.y - BOX_LABEL_RISE });
    this.sourceLabels[t]?.set({ left: c.x, top: c.y + SOURCE_LABEL_DROP });
    this.canvas.requestRenderAll();
  }

  /** Selects box `i`: the inspector edits it and only its object can show handles or be hit. */
  selectBox(i: BoxIndex): void {
    editor.select(i);
    const enabled = editor.doc.poses[i].enabled;
    this.boxes.forEach((box, t) => {
      const live = t === i && enabled;
      box.set({ selectable: live, evented: live });
    });
    this.activate(i);
    this.canvas.requestRenderAll();
  }

  /** Selects nothing. */
  clearSelection(): void {
    editor.deselect();
    for (const box of this.boxes) box.set({ selectable: false, evented: false });
    this.canvas.discardActiveObject();
    this.canvas.requestRenderAll();
  }

  /** Rebuilds the grid lines from the current columns and rows. */
  redrawGrid(): void {
    for (const line of this.gridObjects) this.canvas.remove(line);
    const { xs, ys } = gridLines(gridColumns.value, gridRows.value);
    const style = { ...inert, stroke: "#1c3341", strokeWidth: 1, objectCaching: false };
    this.gridObjects = [
      ...xs.map((x) => new Line([x, 0, x, STAGE_HEIGHT], style)),
      ...ys.map((y) => new Line([0, y, STAGE_WIDTH, y], style)),
    ];
    for (const line of this.gridObjects) {
      this.canvas.add(line);
      this.canvas.sendObjectToBack(line);
    }
    this.canvas.requestRenderAll();
  }

  /** Shows up to two vertical guides at `xs` and two horizontal ones at `ys`, while snapping. */
  showGuides(xs: readonly number[], ys: readonly number[]): void {
    if (!snapping.value) return;
    for (let i = 0; i < 2; i++) {
      const x = xs[i];
      const vertical = this.guides[i] as Line;
      if (x === undefined) vertical.set({ visible: false });
      else vertical.set({ x1: x, y1: 0, x2: x, y2: STAGE_HEIGHT, visible: true });
      const y = ys[i];
      const horizontal = this.guides[2 + i] as Line;
      if (y === undefined) horizontal.set({ visible: false });
      else horizontal.set({ x1: 0, y1: y, x2: STAGE_WIDTH, y2: y, visible: true });
    }
    this.canvas.requestRenderAll();
  }

  /** Forgets the stack of the last selecting click. */
  forgetLastHit(): void {
    this.lastHitKey = null;
  }

  /** Positions of the guides shown: vertical x values and horizontal y values. */
  visibleGuides(): { xs: number[]; ys: number[] } {
    const shown = (i: number) => this.guides[i]?.visible === true;
    return {
      xs: [0, 1].filter(shown).map((i) => (this.guides[i] as Line).x1),
      ys: [2, 3].filter(shown).map((i) => (this.guides[i] as Line).y1),
    };
  }

  gridLineCount(): number {
    return this.gridObjects.length;
  }

  hideGuides(): void {
    for (const guide of this.guides) guide.set({ visible: false });
    this.canvas.requestRenderAll();
  }

  private activate(selected: BoxIndex | null): void {
    const box = selected === null ? null : (this.boxes[selected] as Rect);
    if (box && selected !== null && editor.doc.poses[selected].enabled) {
      if (this.canvas.getActiveObject() !== box) this.canvas.setActiveObject(box);
    } else if (this.canvas.getActiveObject()) {
      this.canvas.discardActiveObject();
    }
  }

  private selectedBounds(): CanvasRect | null {
    const selected = editor.selectedBox.value;
    if (selected === null || !editor.doc.poses[selected].enabled) return null;
    return objectBounds(this.boxes[selected] as Rect);
  }

  private pointerDown(opt: TPointerEventInfo): void {
    const p = { x: opt.scenePoint.x, y: opt.scenePoint.y };
    const hitIds = hitTest(
      this.boxes.map((box, t) => ({
        enabled: editor.doc.poses[t as BoxIndex].enabled,
        bounds: objectBounds(box),
      })),
      p,
    );
    const record: PointerRecord = { x: p.x, y: p.y, hitIds, usesTransformHandle: false };
    const selected = editor.selectedBox.value;
    if (selected !== null && hitIds.includes(selected)) {
      const box = this.boxes[selected] as Rect;
      record.dragBoxId = selected;
      record.dragOffsetX = p.x - box.left;
      record.dragOffsetY = p.y - box.top;
    }
    const active = this.canvas.getActiveObject();
    const onHandle = Boolean(opt.transform?.corner) || Boolean(active?.findControl(opt.viewportPoint));
    if (onHandle || nearHandle(this.selectedBounds(), p)) record.usesTransformHandle = true;
    this.pointer = record;
    this.draggedBox = null;
    this.cropPointer = null;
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
    const box = this.boxes[this.draggedBox] as Rect;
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
    this.followLabels(box);
    const guides = moveGuides(moved, gridColumns.value, gridRows.value);
    this.showGuides(guides.xs, guides.ys);
  }

  private pointerUp(): void {
    const record = this.pointer;
    if (record) {
      const selected = editor.selectedBox.value;
      if (this.draggedBox !== null) {
        const box = this.boxes[this.draggedBox] as Rect;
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
        this.followLabels(box);
        this.commitObject(box);
        this.lastHitKey = null;
      } else if ((record.usesTransformHandle || this.transformInProgress) && selected !== null) {
        this.selectBox(selected);
        this.lastHitKey = null;
      } else if (record.hitIds.length > 0) {
        const next = cycleSelection(record.hitIds, this.lastHitKey, selected);
        if (isBoxIndex(next.selected)) this.selectBox(next.selected);
        this.lastHitKey = next.key;
      } else {
        this.clearSelection();
      }
    }
    this.pointer = null;
    this.draggedBox = null;
    this.cropPointer = null;
    this.transformInProgress = false;
    this.hideGuides();
  }

  private beforeTransform(transform: Transform): void {
    if (transform.action === "drag") return;
    this.transformInProgress = true;
    this.cropAction = transform.action === "crop";
    this.resizeEdges = this.cropAction ? null : resizeEdgesOf(transform.corner);
  }

  private scaling(target: FabricObject): void {
    if (!this.resizeEdges) return;
    this.followLabels(target);
    const guides = scalingGuides(
      objectVisibleRect(target),
      this.resizeEdges,
      gridColumns.value,
      gridRows.value,
    );
    this.showGuides(guides.xs, guides.ys);
  }

  private modified(target: FabricObject): void {
    if (this.draggedBox !== null) return;
    if (this.cropAction) {
      this.cropAction = false;
      this.syncCanvas();
      return;
    }
    if (!this.resizeEdges) return;
    const r = objectVisibleRect(target);
    const resized = snapping.value
      ? snapResizedRect(r, STAGE_WIDTH, STAGE_HEIGHT, gridColumns.value, this.resizeEdges, gridRows.value)
      : r;
    setObjectRect(target, resized);
    this.followLabels(target);
    this.commitObject(target);
    this.resizeEdges = null;
  }

  /** Writes an object's geometry back into its pose through the inspector copy. */
  private commitObject(o: FabricObject): void {
    const t = this.boxes.indexOf(o as Rect);
    if (!isBoxIndex(t)) return;
    editor.selectedBox.value = t;
    editor.setInspector(
      visibleRectToPose(objectVisibleRect(o), STAGE_WIDTH, STAGE_HEIGHT, editor.doc.poses[t].crop),
    );
    editor.commitInspector();
  }

  /** A crop handle's pointer move; each move that changes the crop is its own history step. */
  private cropHandle(edge: CropEdge, px: number, py: number): boolean {
    const selected = editor.selectedBox.value;
    if (selected === null || this.cropPointer === null) {
      this.cropPointer = { x: px, y: py };
      return true;
    }
    this.cropPointer = { x: px, y: py };
    const move = cropHandleMove(edge, editor.doc.poses[selected], { x: px, y: py }, snapX, snapY);
    if (!move) {
      this.hideGuides();
      return true;
    }
    editor.applyAspectLock(move.pose, edge);
    editor.updateShownAspect(selected, move.pose);
    this.showGuides(move.guides.xs, move.guides.ys);
    editor.doc.poses[selected] = move.pose;
    editor.setInspector(move.pose);
    editor.pushHistory();
    editor.layoutEdited.value = true;
    editor.syncCanvas();
    return true;
  }

  private readonly keyDown = (event: KeyboardEvent): void => {
    const selected = editor.selectedBox.value;
    if (selected === null) return;
    if (event.target instanceof Element && event.target.matches(FIELD_SELECTOR)) return;
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "z") {
      event.preventDefault();
      if (event.shiftKey) editor.redo();
      else editor.undo();
      return;
    }
    const step = ARROW_STEPS[event.key];
    if (!step) return;
    event.preventDefault();
    const box = this.boxes[selected] as Rect;
    setObjectRect(
      box,
      nudgeRect(objectVisibleRect(box), step, snapping.value, gridColumns.value, gridRows.value),
    );
    this.followLabels(box);
    this.commitObject(box);
  };
}

let current: Stage | null = null;

/** Builds the stage into `element` and selects box 1; the returned function tears it down. */
export function mountStage(element: HTMLCanvasElement): () => void {
  const stage = new Stage(element);
  current = stage;
  editor.setSyncCanvas(() => stage.syncCanvas());
  stage.selectBox(0);
  // The labels take their offsets from the box centres only here, so the first picture already
  // shows them apart and hides the boxes that are off.
  stage.syncCanvas();
  if (new URLSearchParams(window.location.search).has("test-hooks")) exposeTestHooks(stage);
  return () => {
    if (current === stage) current = null;
    editor.setSyncCanvas(() => {});
    stage.dispose();
  };
}

/** The stage as mounted now, for the preview; null while there is none. */
export function mountedStage(): Stage | null {
  return current;
}

/** Selects box `i` on the stage, or only in the editor while there is no stage. */
export function selectBox(i: BoxIndex): void {
  if (current) current.selectBox(i);
  else editor.select(i);
}

/** Forgets the last hit key, as a box tab click does. */
export function forgetLastHit(): void {
  current?.forgetLastHit();
}

/** Rebuilds the grid lines after a change of the grid settings. */
export function redrawGrid(): void {
  current?.redrawGrid();
}

/** Hides the snap guides (the Snap switch turned off). */
export function hideGuides(): void {
  current?.hideGuides();
}

// Read-only views of the stage for the browser tests, present only with the query flag.
function exposeTestHooks(stage: Stage): void {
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
    gridLineCount: () => stage.gridLineCount(),
    poses: () => JSON.parse(JSON.stringify(editor.doc.poses)) as unknown,
    undoDepth: () => editor.undoDepth.value,
    // The drag benchmark times the canvas's renders through it.
    canvas: stage.canvas,
  };
  (window as unknown as { isoquadStage?: typeof hooks }).isoquadStage = hooks;
}
