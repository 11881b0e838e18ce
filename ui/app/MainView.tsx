import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { attachNumberScrubbing } from "../editor/inspector/numberScrubbing";
import { Inspector } from "../editor/inspector/Inspector";
import { CanvasPanel } from "../editor/stage/CanvasPanel";
import { MotionControls } from "../editor/inspector/MotionControls";
import { PreviewControls } from "../editor/stage/PreviewControls";
import { ApplyButton } from "../presets/ApplyButton";
import { ClosePrompt } from "../shows/ClosePrompt";
import { NetworkDialog } from "../network/NetworkDialog";
import { ConnectionBar } from "../connection/ConnectionBar";
import { SuperSourceChoice } from "../connection/SuperSourceChoice";
import { OnAirToggle } from "../connection/OnAirToggle";
import { PresetPanel } from "../presets/PresetPanel";
import { RecallProgress } from "../presets/RecallProgress";
import { UpdatePanel } from "../update/UpdatePanel";
import { ErrorPanel } from "../errors/ErrorPanel";
import { restOfView } from "./startup-mark";

interface MainViewProps {
  /** Ends the start-up's polling, timers and shell listeners when the view goes. */
  tearDown: () => void;
}

/** Its children, once the stage and the first status are painted. */
function AfterFirstPicture({ children }: { children: ComponentChildren }) {
  return restOfView.value ? <>{children}</> : null;
}

/**
 * The one screen: inspector on the left, canvas column in the middle, presets on the right. The
 * inspector and the presets render once the stage and the first status are painted; the columns
 * have fixed widths, so the stage does not move when they come.
 */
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
      <NetworkDialog />
      <section class="workspace" aria-label="ATEM SuperSource canvas prototype">
        <div class="canvas-column">
          <ConnectionBar progress={<RecallProgress />} />
          <CanvasPanel
            tools={<OnAirToggle />}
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
          <AfterFirstPicture>
            <PresetPanel />
          </AfterFirstPicture>
        </div>
        <div class="editor-column">
          <AfterFirstPicture>
            <aside class="inspector">
              <Inspector motion={<MotionControls />} />
            </aside>
          </AfterFirstPicture>
        </div>
      </section>
    </main>
  );
}
