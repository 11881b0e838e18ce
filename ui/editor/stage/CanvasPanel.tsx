import { GridControls } from "./GridControls";
import { HistoryButtons } from "./HistoryButtons";
import { StageView } from "./StageView";

/** The canvas panel: its toolbar and the stage. */
export function CanvasPanel() {
  return (
    <div class="canvas-panel">
      <div class="canvas-label">
        <HistoryButtons />
        <GridControls />
        {/* The master duration, Preview and Apply sit here, pushed to the right edge. */}
        <div class="toolbar-end" />
      </div>
      <StageView />
    </div>
  );
}
