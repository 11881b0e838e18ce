import { useEffect, useRef } from "preact/hooks";
import { attachNumberScrubbing } from "../editor/inspector/numberScrubbing";
import { Inspector } from "../editor/inspector/Inspector";
import { CanvasPanel } from "../editor/stage/CanvasPanel";
import { MotionControls } from "../editor/inspector/MotionControls";
import { PreviewControls } from "../editor/stage/PreviewControls";
import { ApplyButton } from "../presets/ApplyButton";
import { ClosePrompt } from "../shows/ClosePrompt";
import { ConnectionBar } from "../connection/ConnectionBar";
import { SuperSourceChoice } from "../connection/SuperSourceChoice";
import { PresetPanel } from "../presets/PresetPanel";
import { UpdatePanel } from "../update/UpdatePanel";
import { ErrorPanel } from "../errors/ErrorPanel";

interface MainViewProps {
  /** Ends the start-up's polling, timers and shell listeners when the view goes. */
  tearDown: () => void;
}

/** The one screen: inspector on the left, canvas column in the middle, presets on the right. */
export function MainView({ tearDown }: MainViewProps) {
  const main = useRef<HTMLElement>(null);
  useEffect(() => {
    if (!main.current) return;
    return attachNumberScrubbing(main.current);
  }, []);
  useEffect(() => tearDown, [tearDown]);
  return (
    <main ref={main}>
      <ClosePrompt />
      <section class="workspace" aria-label="ATEM SuperSource canvas prototype">
        <div class="canvas-column">
          <ConnectionBar />
          <CanvasPanel
            actions={
              <>
                <SuperSourceChoice />
                <PreviewControls />
                <ApplyButton />
              </>
            }
          />
          <ErrorPanel />
          <UpdatePanel />
          <PresetPanel />
        </div>
        <div class="editor-column">
          <aside class="inspector">
            <Inspector motion={<MotionControls />} />
          </aside>
        </div>
      </section>
    </main>
  );
}
