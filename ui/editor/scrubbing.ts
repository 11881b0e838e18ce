// Drag-to-scrub arithmetic for number fields: every 5 px of vertical pointer travel is one step.

/** Pixels of vertical travel per step. */
export const SCRUB_PIXELS_PER_STEP = 5;

/** The step a field scrubs by: 1 for "any", a missing or a non-positive step. */
export function scrubStep(stepAttribute: string | null): number {
  if (stepAttribute === null || stepAttribute === "any") return 1;
  const step = Number(stepAttribute);
  return Number.isFinite(step) && step > 0 ? step : 1;
}

/** Decimals to write: the characters after the "." of the step attribute. */
export function scrubPrecision(stepAttribute: string | null): number {
  if (stepAttribute === null) return 0;
  const dot = stepAttribute.indexOf(".");
  return dot < 0 ? 0 : stepAttribute.length - dot - 1;
}

/** A bound attribute as a number; absent or not a number means no bound. */
export function scrubBound(attribute: string | null): number | null {
  if (attribute === null || attribute.trim() === "") return null;
  const value = Number(attribute);
  return Number.isFinite(value) ? value : null;
}

/** Whole steps for a pointer at `pointerY` that went down at `startY`; upwards is positive. */
export function scrubSteps(startY: number, pointerY: number): number {
  return Math.trunc((startY - pointerY) / SCRUB_PIXELS_PER_STEP) + 0;
}

export interface ScrubField {
  startValue: number;
  step: number;
  precision: number;
  min: number | null;
  max: number | null;
}

/** The text written into the field after `steps` steps, within its bounds. */
export function scrubText(field: ScrubField, steps: number): string {
  let value = field.startValue + steps * field.step;
  if (field.min !== null) value = Math.max(value, field.min);
  if (field.max !== null) value = Math.min(value, field.max);
  return value.toFixed(field.precision);
}
