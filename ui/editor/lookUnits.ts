// The look's fields as the inspector shows them: percent, degrees and 0.00 to 16.00 widths, where
// the records keep the switcher's integers. A value typed in these units goes back to the nearest
// integer within the field's range; an integer that no shown value stands for exactly (a box
// border's wire width) stays as it is until the field is typed in.
import { BOX_BORDER_WIDTH_MAX, type FieldRule, type IntegerRule } from "./look";

/** An integer field's name and range. */
export type Range = Pick<IntegerRule<Record<string, unknown>>, "field" | "min" | "max">;

export interface UnitView {
  /** Switcher integers per shown unit. */
  perUnit: number;
  /** Decimals shown, and the step of the field's arrows. */
  decimals: number;
  /** What follows the field ("%", "°"), or "" for a plain number. */
  unit: string;
}

const TENTHS_PERCENT: UnitView = { perUnit: 10, decimals: 1, unit: "%" };
const TENTHS_DEGREE: UnitView = { perUnit: 10, decimals: 1, unit: "°" };
const PERCENT: UnitView = { perUnit: 1, decimals: 0, unit: "%" };
const HUNDREDTHS: UnitView = { perUnit: 100, decimals: 2, unit: "" };
const BOX_WIDTH: UnitView = { perUnit: BOX_BORDER_WIDTH_MAX / 16, decimals: 2, unit: "" };
const WHOLE: UnitView = { perUnit: 1, decimals: 0, unit: "" };

/** How each integer field of the look is shown, by its name. */
export const UNIT_VIEWS: Readonly<Record<string, UnitView>> = {
  clip: TENTHS_PERCENT,
  gain: TENTHS_PERCENT,
  outerWidth: HUNDREDTHS,
  innerWidth: HUNDREDTHS,
  outerSoftness: PERCENT,
  innerSoftness: PERCENT,
  bevelSoftness: PERCENT,
  bevelPosition: PERCENT,
  hue: TENTHS_DEGREE,
  saturation: TENTHS_PERCENT,
  luma: TENTHS_PERCENT,
  lightSourceDirection: TENTHS_DEGREE,
  lightSourceAltitude: WHOLE,
  outerWidthVertical: BOX_WIDTH,
  outerWidthHorizontal: BOX_WIDTH,
  innerWidthLeft: BOX_WIDTH,
  innerWidthRight: BOX_WIDTH,
  innerWidthTop: BOX_WIDTH,
  innerWidthBottom: BOX_WIDTH,
};

export function unitViewOf(field: string): UnitView {
  return UNIT_VIEWS[field] ?? WHOLE;
}

/** A switcher integer in the field's units, to its shown decimals. */
export function shownValue(field: string, wire: number): number {
  const view = unitViewOf(field);
  const scale = 10 ** view.decimals;
  return Math.round((wire / view.perUnit) * scale) / scale;
}

/** The field's range in its units: what its arrows and scrubbing stop at. */
export function shownRange(rule: Range): { min: number; max: number; step: number } {
  const view = unitViewOf(rule.field);
  return {
    min: shownValue(rule.field, rule.min),
    max: shownValue(rule.field, rule.max),
    step: 1 / 10 ** view.decimals,
  };
}

/** The switcher integer a value in the field's units stands for, within the rule's range. */
export function wireValue(rule: Range, shown: number): number {
  if (!Number.isFinite(shown)) return rule.min;
  const wire = Math.round(shown * unitViewOf(rule.field).perUnit);
  return Math.min(rule.max, Math.max(rule.min, wire));
}

/** The integer rule of `field` among `rules`; the tables hold one for every integer field. */
export function integerRule<R>(rules: readonly FieldRule<R>[], field: keyof R & string): IntegerRule<R> {
  const rule = rules.find((candidate) => candidate.field === field);
  if (rule?.kind !== "integer") throw new Error(`${field} is not an integer field of the look`);
  return rule;
}
