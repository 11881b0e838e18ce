import { useEffect, useRef } from "preact/hooks";
import { mountStage } from "./stage";

/** The stage area of the canvas panel; fabric builds its canvases inside it. */
export function StageView() {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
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
