import { useLayoutEffect, useRef } from "preact/hooks";
import { mountStage } from "./stage";

/** The stage area of the canvas panel; fabric builds its canvases inside it. */
export function StageView() {
  const host = useRef<HTMLDivElement>(null);
  // Built before the page's first paint, so that the first picture already holds the stage rather
  // than an empty panel that is painted again a frame later.
  useLayoutEffect(() => {
    const element = host.current;
    if (!element) return;
    // fabric wraps the canvas element in containers of its own, so the element is not Preact's.
    const canvas = document.createElement("canvas");
    element.appendChild(canvas);
    const unmount = mountStage(canvas);
    return () => {
      unmount();
      element.replaceChildren();
    };
  }, []);
  return <div class="stage" ref={host} />;
}
