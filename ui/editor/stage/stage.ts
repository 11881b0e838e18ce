// The stage: the editor's picture of the switcher output on a 960 × 540 fabric canvas. It never
// owns layout data; it draws the editor document and hands every finished gesture back to it.
// This module builds it and draws it; gestures, crop handles and keys each have their own.
import { effect } from "@preact/signals-core";
import type { FabricObject, FabricText, Line, Rect } from "fabric/es";
import { BOX_INDEXES, editor, isBoxIndex, type BoxIndex } from "../document";
import {
  STAGE_HEIGHT,
  STAGE_WIDTH,
  visibleRect,
  visibleRectToPose,
  type BoxPose,
  type CanvasRect,
} from "../geometry";
import { gridColumns, gridRows, snapping } from "../grid";
import { artLayerLabel, boxRing } from "../lookGeometry";
import { inputShortNames, sourceLabel } from "../sources";
import { gridLines, objectBounds } from "../stageRules";
import {
  BOX_LABEL_RISE,
  SOURCE_LABEL_DROP,
  centreOf,
  createBoxLabel,
  createBoxObject,
  createGridLines,
  createGuide,
  createSourceLabel,
  objectVisibleRect,
  setObjectRect,
} from "./boxObjects";
import { CropHandles } from "./cropHandles";
import { StageGestures } from "./gestures";
import { GridPicture } from "./gridPicture";
import { attachStageKeys } from "./keys";
import { ArtLayer, BorderRing } from "./lookObjects";
import { installMatrixCheck } from "./matrixCheck";
import { OnAirOutline, onAirLook, onAirOutlineOn, onAirPoses } from "./onAirOutline";
import { StageCanvas } from "./stageCanvas";
import type { StageSurface } from "./stageSurface";
import { exposeTestHooks } from "./testHooks";

// The grid's picture covers the whole stage with this background, so the canvas fills none of its own.
const STAGE_BACKGROUND = "#0c151d";

export class Stage implements StageSurface {
  readonly canvas: StageCanvas;
  readonly boxes: Rect[] = [];
  /** Each box's border, under its box. */
  readonly rings: BorderRing[] = [];
  /** The art, behind the boxes or over them. */
  readonly art = new ArtLayer();
  /** What each box covers with its border, by box; null for a box not shown. */
  private readonly covered: (CanvasRect | null)[] = [null, null, null, null];
  private readonly boxLabels: FabricText[] = [];
  private readonly sourceLabels: FabricText[] = [];
  private readonly guides: Line[] = [];
  readonly onAir = new OnAirOutline();
  private grid: GridPicture | null = null;
  private readonly gestures: StageGestures;
  private readonly detachKeys: () => void;
  private readonly stopOnAir: () => void;

  constructor(element: HTMLCanvasElement) {
    installMatrixCheck();
    this.canvas = new StageCanvas(element, {
      width: STAGE_WIDTH,
      height: STAGE_HEIGHT,
      selection: false,
      preserveObjectStacking: true,
      uniformScaling: true,
      stopContextMenu: true,
      fireRightClick: true,
      fireMiddleClick: true,
      renderOnAddRemove: false,
      // Every object lies on the stage or is clipped by it (a preview box entering from outside), so
      // testing each object against the visible area on every render only costs time.
      skipOffscreen: false,
    });
    // The drawing surface stays 960 × 540; the page shows it at the panel's width and fabric
    // converts every pointer back to the surface's coordinates.
    this.canvas.setDimensions({ width: "100%", height: "100%" }, { cssOnly: true });

    this.redrawGrid();
    for (let i = 0; i < 4; i++) {
      const guide = createGuide(i);
      this.guides.push(guide);
      this.canvas.add(guide);
    }
    // Under the boxes, so that the layout being designed stays on top of the one on air.
    for (const object of this.onAir.objects()) this.canvas.add(object);
    this.canvas.add(this.art);
    const crop = new CropHandles(this);
    const rects = editor.doc.poses.map((pose) => visibleRect(pose, STAGE_WIDTH, STAGE_HEIGHT));
    rects.forEach((v, index) => {
      const ring = new BorderRing();
      this.rings.push(ring);
      this.canvas.add(ring);
      const box = createBoxObject(index, v);
      crop.install(box);
      this.boxes.push(box);
      this.canvas.add(box);
    });
    const centres = rects.map((v) => ({ x: v.left + v.width / 2, y: v.top + v.height / 2 }));
    centres.forEach((c, index) => {
      const label = createBoxLabel(index, c);
      this.boxLabels.push(label);
      this.canvas.add(label);
    });
    centres.forEach((c, index) => {
      const pose = editor.doc.poses[index as BoxIndex];
      const label = createSourceLabel(sourceLabel(pose.source, inputShortNames.value), c);
      this.sourceLabels.push(label);
      this.canvas.add(label);
    });

    this.gestures = new StageGestures(this, crop, this.canvas);
    this.detachKeys = attachStageKeys(this);
    // Each change on air is drawn by the render fabric asks for at the next animation frame.
    this.stopOnAir = effect(() => {
      const on = onAirOutlineOn.value;
      const names = inputShortNames.value;
      if (this.onAir.show(on ? onAirPoses.value : null, on ? onAirLook.value : null, names))
        this.canvas.requestRenderAll();
    });
  }

  dispose(): void {
    this.stopOnAir();
    this.detachKeys();
    void this.canvas.dispose();
  }

  /** Redraws every box and label and the look from the document and the selection. */
  syncCanvas(): void {
    this.placeArt();
    BOX_INDEXES.forEach((t) => this.placeBox(t));
    this.activate(editor.selectedBox.value);
    this.canvas.requestRenderAll();
  }

  /**
   * Redraws box `t` and its labels from the document, when it alone has changed and the selection
   * has not: a crop step changes one box, and the other three cost it as much as this one.
   */
  syncBox(t: BoxIndex): void {
    this.placeBox(t);
    this.canvas.requestRenderAll();
  }

  private placeBox(t: BoxIndex): void {
    const pose = editor.doc.poses[t];
    const box = this.boxes[t] as Rect;
    setObjectRect(box, visibleRect(pose, STAGE_WIDTH, STAGE_HEIGHT));
    const live = t === editor.selectedBox.value && pose.enabled;
    box.set({ visible: pose.enabled, selectable: live, evented: live });
    this.placeRing(t, pose.enabled ? visibleRect(pose, STAGE_WIDTH, STAGE_HEIGHT) : null);
    const c = centreOf(box);
    placeLabel(this.boxLabels[t] as FabricText, `Box ${t + 1}`, c.x, c.y - BOX_LABEL_RISE, pose.enabled);
    placeLabel(
      this.sourceLabels[t] as FabricText,
      sourceLabel(pose.source, inputShortNames.value),
      c.x,
      c.y + SOURCE_LABEL_DROP,
      pose.enabled,
    );
  }

  /**
   * Draws box `t`'s border around `visible`, or none for null, and cuts what the box covers out of
   * art that lies behind the boxes.
   */
  private placeRing(t: number, visible: CanvasRect | null): void {
    const shown = visible === null ? null : boxRing(editor.doc, t, visible, STAGE_WIDTH);
    this.rings[t]?.place(shown?.ring ?? null, shown?.rgb ?? null);
    this.covered[t] = shown?.ring.outer ?? visible;
    this.art.cutOut(
      editor.doc.art?.placement === "background" ? this.covered.filter((rect) => rect !== null) : [],
    );
  }

  /** Shows the art the layout sets, named by its fill, behind the boxes or over them. */
  private placeArt(): void {
    const art = editor.doc.art;
    const label = art && artLayerLabel(art.placement, sourceLabel(art.fillSource, inputShortNames.value));
    this.art.show(label);
    // Behind the boxes is just under the first box's border; over them, just over the last box.
    const first = this.rings[0];
    const last = this.boxes[this.boxes.length - 1];
    if (!first || !last) return;
    const others = this.canvas.getObjects().filter((object) => object !== this.art);
    const wanted = art?.placement === "foreground" ? others.indexOf(last) + 1 : others.indexOf(first);
    if (this.canvas.getObjects().indexOf(this.art) !== wanted) this.canvas.moveObjectTo(this.art, wanted);
  }

  /**
   * Draws one preview frame: every box at its frame pose, with its labels shown or hidden. It runs
   * in an animation frame, so it draws at once: a render requested from there would wait for the
   * next frame, a frame behind the motion, and asking for one costs a call into the browser.
   */
  showPreviewFrame(frames: readonly { pose: BoxPose; shown: boolean; opacity: number }[]): void {
    frames.forEach(({ pose, shown, opacity }, t) => {
      const box = this.boxes[t];
      if (!box) return;
      const v = visibleRect(pose, STAGE_WIDTH, STAGE_HEIGHT);
      setObjectRect(box, v);
      box.set({ visible: shown, opacity });
      this.placeRing(t, shown ? v : null);
      this.rings[t]?.set({ opacity });
      this.placeLabels(t, box);
      this.boxLabels[t]?.set({ visible: shown });
      const label = this.sourceLabels[t];
      if (label) {
        const text = sourceLabel(pose.source, inputShortNames.value);
        placeLabel(label, text, label.left, label.top, shown);
      }
    });
    this.canvas.renderAll();
  }

  /** After a preview: a box it left hidden must not stay faint once it is switched on again. */
  resetPreviewOpacity(): void {
    for (const object of [...this.boxes, ...this.rings]) object.set({ opacity: 1 });
  }

  /** Moves a box's two labels and its border to its object's current place. */
  followLabels(o: FabricObject): void {
    const t = this.boxes.indexOf(o as Rect);
    if (t < 0) return;
    this.placeLabels(t, o);
    this.placeRing(t, objectVisibleRect(o));
    this.canvas.requestRenderAll();
  }

  private placeLabels(t: number, o: FabricObject): void {
    const c = centreOf(o);
    this.boxLabels[t]?.set({ left: c.x, top: c.y - BOX_LABEL_RISE });
    this.sourceLabels[t]?.set({ left: c.x, top: c.y + SOURCE_LABEL_DROP });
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
    if (this.grid) this.canvas.remove(this.grid);
    const { xs, ys } = gridLines(gridColumns.value, gridRows.value);
    this.grid = new GridPicture(createGridLines(xs, ys), STAGE_BACKGROUND);
    this.canvas.add(this.grid);
    this.canvas.sendObjectToBack(this.grid);
    this.canvas.requestRenderAll();
  }

  /** Shows up to two vertical guides at `xs` and two horizontal ones at `ys`, while snapping. */
  showGuides(xs: readonly number[], ys: readonly number[]): void {
    if (!snapping.value) return;
    let changed = false;
    for (let i = 0; i < 2; i++) {
      const x = xs[i];
      const y = ys[i];
      changed =
        placeGuide(this.guides[i] as Line, x === undefined ? null : [x, 0, x, STAGE_HEIGHT]) || changed;
      changed =
        placeGuide(this.guides[2 + i] as Line, y === undefined ? null : [0, y, STAGE_WIDTH, y]) || changed;
    }
    if (changed) this.canvas.requestRenderAll();
  }

  hideGuides(): void {
    let changed = false;
    for (const guide of this.guides) changed = placeGuide(guide, null) || changed;
    if (changed) this.canvas.requestRenderAll();
  }

  /** Forgets the stack of the last selecting click. */
  forgetLastHit(): void {
    this.gestures.forgetLastHit();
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
    return this.grid?.lines.length ?? 0;
  }

  /** The selected box's bounds, or null when nothing selected is drawn. */
  selectedBounds(): CanvasRect | null {
    const selected = editor.selectedBox.value;
    if (selected === null || !editor.doc.poses[selected].enabled) return null;
    return objectBounds(this.boxes[selected] as Rect);
  }

  /** Writes an object's geometry back into its pose through the inspector copy. */
  commitObject(o: FabricObject): void {
    const t = this.boxes.indexOf(o as Rect);
    if (!isBoxIndex(t)) return;
    editor.selectedBox.value = t;
    editor.setInspector(
      visibleRectToPose(objectVisibleRect(o), STAGE_WIDTH, STAGE_HEIGHT, editor.doc.poses[t].crop),
    );
    editor.commitInspector();
  }

  private activate(selected: BoxIndex | null): void {
    const box = selected === null ? null : (this.boxes[selected] as Rect);
    if (box && selected !== null && editor.doc.poses[selected].enabled) {
      if (this.canvas.getActiveObject() !== box) this.canvas.setActiveObject(box);
    } else if (this.canvas.getActiveObject()) {
      this.canvas.discardActiveObject();
    }
  }
}

/**
 * Setting a text measures it again and redraws its cached picture, even when it is unchanged; a
 * crop drag redraws every label on every pointer step, so only a new text is set.
 */
function placeLabel(label: FabricText, text: string, left: number, top: number, visible: boolean): void {
  if (label.text !== text) label.set({ text });
  label.set({ left, top, visible });
}

/**
 * Shows a guide from (x1, y1) to (x2, y2), or hides it for null; answers whether anything changed.
 * Moving a line's end recomputes its size and position once for each coordinate set, and a
 * snapping drag keeps its guides in place over most of its pointer steps, so an unmoved guide is
 * left alone.
 */
function placeGuide(line: Line, ends: readonly [number, number, number, number] | null): boolean {
  if (ends === null) {
    if (!line.visible) return false;
    line.set({ visible: false });
    return true;
  }
  const [x1, y1, x2, y2] = ends;
  if (line.visible && line.x1 === x1 && line.y1 === y1 && line.x2 === x2 && line.y2 === y2) return false;
  line.set({ x1, y1, x2, y2, visible: true });
  return true;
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
  performance.mark("isoquad: stage built");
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

/** Selects no box on the stage, or only in the editor while there is no stage. */
export function deselectBox(): void {
  if (current) current.clearSelection();
  else editor.deselect();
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
