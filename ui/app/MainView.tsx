import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { attachNumberScrubbing } from "../editor/inspector/numberScrubbing";
import { Inspector } from "../editor/inspector/Inspector";
import { CanvasPanel } from "../editor/stage/CanvasPanel";
import { MotionControls } from "../editor/inspector/MotionControls";
import { PreviewControls } from "../editor/stage/PreviewControls";
import { ApplyButton } from "../presets/ApplyButton";
import { ClosePrompt } from "../shows/ClosePrompt";
import { ConnectionBar } from "../connection/ConnectionBar";
import { PresetPanel } from "../presets/PresetPanel";
import { startUp } from "./startup";
import { afterStagePainted } from "./startup-mark";
import { UpdatePanel } from "../update/UpdatePanel";
import { ErrorPanel } from "../errors/ErrorPanel";

/** The one screen: inspector on the left, canvas column in the middle, presets on the right. */
export function MainView() {
  const main = useRef<HTMLElement>(null);
  useEffect(() => {
    if (!main.current) return;
    return attachNumberScrubbing(main.current);
  }, []);
  // Before the first paint, so that the daemon's answers travel while the page paints and builds
  // the stage; the shell's share waits until the stage is on screen.
  useLayoutEffect(() => startUp({ afterFirstPaint: afterStagePainted }).tearDown, []);
  return (
    <main ref={main}>
      <ClosePrompt />
      <section class="workspace" aria-label="ATEM SuperSource canvas prototype">
        <div class="canvas-column">
          <ConnectionBar />
          <CanvasPanel
            actions={
              <>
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
