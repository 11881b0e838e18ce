// Drag-to-scrub on every number field inside one root: pressing a field and moving the pointer
// up or down steps its value, as if typed, so the field's own binding and commit run.
import { scrubBound, scrubPrecision, scrubStep, scrubSteps, scrubText, type ScrubField } from "../scrubbing";

interface ScrubRecord extends ScrubField {
  input: HTMLInputElement;
  pointerId: number;
  startY: number;
  active: boolean;
}

function isNumberField(target: EventTarget | null): target is HTMLInputElement {
  return target instanceof HTMLInputElement && target.type === "number";
}

/** Attaches scrubbing to `root`; the returned function detaches it. */
export function attachNumberScrubbing(root: HTMLElement): () => void {
  let record: ScrubRecord | null = null;

  const down = (event: PointerEvent): void => {
    if (event.button !== 0 || !isNumberField(event.target)) return;
    const input = event.target;
    const text = input.value;
    const startValue = Number(text);
    if (text.trim() === "" || !Number.isFinite(startValue)) return;
    const stepAttribute = input.getAttribute("step");
    record = {
      input,
      pointerId: event.pointerId,
      startY: event.clientY,
      startValue,
      step: scrubStep(stepAttribute),
      precision: scrubPrecision(stepAttribute),
      min: scrubBound(input.getAttribute("min")),
      max: scrubBound(input.getAttribute("max")),
      active: false,
    };
    input.setPointerCapture(event.pointerId);
  };

  const move = (event: PointerEvent): void => {
    if (!record || event.pointerId !== record.pointerId) return;
    if (!record.input.hasPointerCapture(event.pointerId)) return;
    const steps = scrubSteps(record.startY, event.clientY);
    if (!record.active && steps === 0) return;
    record.active = true;
    event.preventDefault();
    record.input.value = scrubText(record, steps);
    record.input.dispatchEvent(new Event("input", { bubbles: true }));
  };

  const end = (event: PointerEvent): void => {
    if (!record || event.pointerId !== record.pointerId) return;
    if (record.input.hasPointerCapture(event.pointerId)) record.input.releasePointerCapture(event.pointerId);
    record = null;
  };

  root.addEventListener("pointerdown", down);
  root.addEventListener("pointermove", move);
  root.addEventListener("pointerup", end);
  root.addEventListener("pointercancel", end);
  return () => {
    root.removeEventListener("pointerdown", down);
    root.removeEventListener("pointermove", move);
    root.removeEventListener("pointerup", end);
    root.removeEventListener("pointercancel", end);
  };
}
