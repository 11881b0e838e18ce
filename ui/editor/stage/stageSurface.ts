// What the stage's parts (gestures, crop handles, keys, test hooks) use of the stage. stage.ts builds
// them and hands itself over, so they take the stage's shape from here, one module below it, and
// never import the module that imports them.
import type { FabricObject, Rect } from "fabric/es";
import type { BoxIndex } from "../document";
import type { CanvasRect } from "../geometry";
import type { ArtLayer, BorderRing } from "./lookObjects";
import type { OnAirOutline } from "./onAirOutline";
import type { StageCanvas } from "./stageCanvas";

/** What the crop handles use of the stage: the snap guides, and redrawing the box they crop. */
export interface CropStage {
  showGuides(xs: readonly number[], ys: readonly number[]): void;
  hideGuides(): void;
  syncBox(t: BoxIndex): void;
}

/** The stage as its gestures, its keys and the test hooks see it. */
export interface StageSurface extends CropStage {
  readonly canvas: StageCanvas;
  /** The four box objects, in box order. */
  readonly boxes: readonly Rect[];
  /** The outlines of the layout on air, under the boxes. */
  readonly onAir: OnAirOutline;
  /** Each box's border, under its box. */
  readonly rings: readonly BorderRing[];
  /** The art, behind the boxes or over them. */
  readonly art: ArtLayer;
  /** Redraws every box and label from the document and the selection. */
  syncCanvas(): void;
  /** Moves a box's two labels to its object's current centre. */
  followLabels(o: FabricObject): void;
  selectBox(i: BoxIndex): void;
  clearSelection(): void;
  /** The selected box's bounds, or null when nothing selected is drawn. */
  selectedBounds(): CanvasRect | null;
  /** Writes an object's geometry back into its pose through the inspector copy. */
  commitObject(o: FabricObject): void;
  /** Positions of the guides shown: vertical x values and horizontal y values. */
  visibleGuides(): { xs: number[]; ys: number[] };
  gridLineCount(): number;
}
