import { useEffect, useRef } from "preact/hooks";
import { editor } from "../editor/document";
import { attachNumberScrubbing } from "../editor/inspector/numberScrubbing";
import { Inspector } from "../editor/inspector/Inspector";
import { CanvasPanel } from "../editor/stage/CanvasPanel";
import { ErrorPanel } from "./ErrorPanel";

/** The one screen: inspector on the left, canvas column in the middle, presets on the right. */
export function MainView() {
  const main = useRef<HTMLElement>(null);
  useEffect(() => {
    if (!main.current) return;
    return attachNumberScrubbing(main.current);
  }, []);
  return (
    <main ref={main}>
      <section class="workspace" aria-label="ATEM SuperSource canvas prototype">
        <div class="canvas-column">
          {/* The connection bar: IP address, connect, status and animation rate. */}
          <div class="connection-settings bottom-bar" />
          <CanvasPanel />
          <ErrorPanel />
          <section class="preset-panel">
            <h2>Presets{editor.layoutEdited.value ? " *" : ""}</h2>
          </section>
        </div>
        <div class="editor-column">
          <aside class="inspector">
            <Inspector />
          </aside>
        </div>
      </section>
    </main>
  );
}
