import type { ComponentChildren } from "preact";
import { GridControls } from "./GridControls";
import { HistoryButtons } from "./HistoryButtons";
import { StageView } from "./StageView";
import "./stage.css";

interface CanvasPanelProps {
  /** Switches of the layers above, after the grid's controls. */
  tools?: ComponentChildren;
  /** The master duration, Preview and Apply, pushed to the toolbar's right edge. */
  actions?: ComponentChildren;
}

/** The canvas panel: its toolbar and the stage. */
export function CanvasPanel({ tools, actions }: CanvasPanelProps) {
  return (
    <div class="canvas-panel">
      <div class="canvas-label">
        <HistoryButtons />
        <GridControls />
        {tools}
        <div class="toolbar-end">{actions}</div>
      </div>
      <StageView />
    </div>
  );
}
