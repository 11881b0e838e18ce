import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { attachNumberScrubbing } from "../editor/inspector/numberScrubbing";
import { CanvasPanel } from "../editor/stage/CanvasPanel";
import { PreviewControls } from "../editor/stage/PreviewControls";
import { ApplyButton } from "../presets/ApplyButton";
import { closePromptShown } from "../shows/close-prompt";
import { ConnectionBar } from "../connection/ConnectionBar";
import { SuperSourceChoice } from "../connection/SuperSourceChoice";
import { OnAirToggle } from "../connection/OnAirToggle";
import { RecallProgress } from "../presets/RecallProgress";
import { ErrorPanel } from "../errors/ErrorPanel";
import { laterView } from "./lazy";

interface MainViewProps {
  /** Ends the start-up's polling, timers and shell listeners when the view goes. */
  tearDown: () => void;
}

type Later = NonNullable<typeof laterView.module.value>;

/**
 * The parts the first picture leaves out, rendered by `render` once their module has loaded, which
 * it does when the stage and the first status are painted; a close prompt asked for earlier loads it
 * at once.
 */
function AfterFirstPicture({ render }: { render: (later: Later) => ComponentChildren }) {
  const later = laterView.module.value;
  if (later === undefined) {
    // Loaded once the first picture is on screen (startup-mark.ts), or for a prompt asked for before.
    if (closePromptShown.value) void laterView.load().catch(() => undefined);
    return null;
  }
  return <>{render(later)}</>;
}

/** The Network Control dialog, once its code has loaded (after the first picture, or when first opened). */
function NetworkControl() {
  const later = laterView.module.value;
  return later ? <later.NetworkDialog /> : null;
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
      <AfterFirstPicture render={(later) => <later.ClosePrompt />} />
      <NetworkControl />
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
          <AfterFirstPicture render={(later) => <later.UpdatePanel />} />
          <AfterFirstPicture render={(later) => <later.PresetPanel />} />
        </div>
        <div class="editor-column">
          <AfterFirstPicture
            render={(later) => (
              <aside class="inspector">
                <later.Inspector motion={<later.MotionControls />} />
              </aside>
            )}
          />
        </div>
      </section>
    </main>
  );
}
