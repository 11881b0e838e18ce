// A SuperSource's look besides its boxes: its art (a fill and a key placed behind the boxes or over
// them) and its borders, in the switcher's own integers, as the daemon reads, stores and sends them.
// A switcher has one border for the whole SuperSource, one border on each box, or none it reports.
// The field rules below are the switcher's ranges (testdata/look-ranges.json holds the same table for
// the daemon), and the checks name a field as the daemon does, so that a record the page refuses
// offline is refused with the daemon's words.

export type ArtPlacement = "background" | "foreground";
export type Bevel = "none" | "inOut" | "in" | "out";
/** When a recall changes the art's sources, placement, pre-multiply and invert. */
export type ArtChangeAt = "start" | "end";

export interface Art {
  fillSource: number;
  keySource: number;
  placement: ArtPlacement;
  preMultiplied: boolean;
  /** Key clip and gain in tenths of a percent. */
  clip: number;
  gain: number;
  invertKey: boolean;
}

/** One border around every box of the SuperSource. */
export interface SuperSourceBorder {
  enabled: boolean;
  bevel: Bevel;
  /** Hundredths of the switcher's position unit (1600 is 16.00). */
  outerWidth: number;
  innerWidth: number;
  /** Percent. */
  outerSoftness: number;
  innerSoftness: number;
  bevelSoftness: number;
  bevelPosition: number;
  /** Tenths of a degree. */
  hue: number;
  /** Tenths of a percent. */
  saturation: number;
  luma: number;
  /** Tenths of a degree. */
  lightSourceDirection: number;
  lightSourceAltitude: number;
}

/**
 * The border of one box, on the switchers that have one per box. Widths are the wire's 0 to 65535
 * for 0.00 to 16.00; kept as they come, since hundredths would lose values real switchers hold.
 */
export interface BoxBorder {
  enabled: boolean;
  outerWidthVertical: number;
  outerWidthHorizontal: number;
  innerWidthLeft: number;
  innerWidthRight: number;
  innerWidthTop: number;
  innerWidthBottom: number;
  hue: number;
  saturation: number;
  luma: number;
}

/** What a layout sets of the look; a part that is null is left on air as it is. */
export interface Look {
  art: Art | null;
  border: SuperSourceBorder | null;
  boxBorders: [BoxBorder | null, BoxBorder | null, BoxBorder | null, BoxBorder | null];
}

/** What kind of border a switcher has: one for the SuperSource, one per box, or none it reports. */
export type BorderKind = "superSource" | "box" | "none";

export interface IntegerRule<R> {
  kind: "integer";
  field: keyof R & string;
  min: number;
  max: number;
}
export interface ChoiceRule<R> {
  kind: "choice";
  field: keyof R & string;
  values: readonly string[];
}
export interface SwitchRule<R> {
  kind: "boolean";
  field: keyof R & string;
}
export type FieldRule<R> = IntegerRule<R> | ChoiceRule<R> | SwitchRule<R>;

const integer = <R>(field: keyof R & string, min: number, max: number): IntegerRule<R> => ({
  kind: "integer",
  field,
  min,
  max,
});
const choice = <R>(field: keyof R & string, values: readonly string[]): ChoiceRule<R> => ({
  kind: "choice",
  field,
  values,
});
const toggle = <R>(field: keyof R & string): SwitchRule<R> => ({ kind: "boolean", field });

export const MAX_INPUT_ID = 65535;
export const PLACEMENTS: readonly ArtPlacement[] = ["background", "foreground"];
export const BEVELS: readonly Bevel[] = ["none", "inOut", "in", "out"];
export const ART_CHANGE_MOMENTS: readonly ArtChangeAt[] = ["start", "end"];
/** A box border's wire width that stands for 16.00. */
export const BOX_BORDER_WIDTH_MAX = 65535;

// Each record's fields in the order the daemon checks them, so the first problem named is the same.
export const ART_RULES: readonly FieldRule<Art>[] = [
  integer("fillSource", 0, MAX_INPUT_ID),
  integer("keySource", 0, MAX_INPUT_ID),
  integer("clip", 0, 1000),
  integer("gain", 0, 1000),
  choice("placement", PLACEMENTS),
  toggle("preMultiplied"),
  toggle("invertKey"),
];

export const BORDER_RULES: readonly FieldRule<SuperSourceBorder>[] = [
  toggle("enabled"),
  choice("bevel", BEVELS),
  integer("outerWidth", 0, 1600),
  integer("innerWidth", 0, 1600),
  integer("outerSoftness", 0, 100),
  integer("innerSoftness", 0, 100),
  integer("bevelSoftness", 0, 100),
  integer("bevelPosition", 0, 100),
  integer("hue", 0, 3599),
  integer("saturation", 0, 1000),
  integer("luma", 0, 1000),
  integer("lightSourceDirection", 0, 3599),
  integer("lightSourceAltitude", 0, 100),
];

export const BOX_BORDER_RULES: readonly FieldRule<BoxBorder>[] = [
  toggle("enabled"),
  integer("outerWidthVertical", 0, BOX_BORDER_WIDTH_MAX),
  integer("outerWidthHorizontal", 0, BOX_BORDER_WIDTH_MAX),
  integer("innerWidthLeft", 0, BOX_BORDER_WIDTH_MAX),
  integer("innerWidthRight", 0, BOX_BORDER_WIDTH_MAX),
  integer("innerWidthTop", 0, BOX_BORDER_WIDTH_MAX),
  integer("innerWidthBottom", 0, BOX_BORDER_WIDTH_MAX),
  integer("hue", 0, 3599),
  integer("saturation", 0, 1000),
  integer("luma", 0, 1000),
];

/** The look a switcher has from the factory (the daemon's simulated switcher starts on it). */
export const FACTORY_ART: Readonly<Art> = Object.freeze({
  fillSource: 3010,
  keySource: 3011,
  placement: "background",
  preMultiplied: false,
  clip: 500,
  gain: 700,
  invertKey: false,
});
export const FACTORY_BORDER: Readonly<SuperSourceBorder> = Object.freeze({
  enabled: false,
  bevel: "inOut",
  outerWidth: 50,
  innerWidth: 50,
  outerSoftness: 0,
  innerSoftness: 0,
  bevelSoftness: 0,
  bevelPosition: 50,
  hue: 0,
  saturation: 0,
  luma: 1000,
  lightSourceDirection: 360,
  lightSourceAltitude: 25,
});
export const FACTORY_BOX_BORDER: Readonly<BoxBorder> = Object.freeze({
  enabled: false,
  outerWidthVertical: 1638,
  outerWidthHorizontal: 1638,
  innerWidthLeft: 1638,
  innerWidthRight: 1638,
  innerWidthTop: 1638,
  innerWidthBottom: 1638,
  hue: 0,
  saturation: 0,
  luma: 1000,
});

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A value the daemon reads as given: present and not null. */
function given(value: unknown): boolean {
  return value !== undefined && value !== null;
}

function field(where: string, name: string): string {
  return where === "" ? name : `${where}.${name}`;
}

/** "a", "a or b", "a, b or c", each quoted. */
function choices(values: readonly string[]): string {
  const quoted = values.map((value) => `"${value}"`);
  return quoted.length < 2 ? quoted.join("") : `${quoted.slice(0, -1).join(", ")} or ${quoted.at(-1)}`;
}

function ruleProblem<R>(
  record: Record<string, unknown>,
  rule: FieldRule<R>,
  where: string,
): string | undefined {
  const what = field(where, rule.field);
  const value = record[rule.field];
  if (!given(value)) return `${what} is missing`;
  switch (rule.kind) {
    case "integer":
      return typeof value === "number" && Number.isInteger(value) && value >= rule.min && value <= rule.max
        ? undefined
        : `${what} must be an integer from ${rule.min} to ${rule.max}`;
    case "choice":
      if (typeof value !== "string") return `${what} must be a string`;
      return rule.values.includes(value) ? undefined : `${what} must be ${choices(rule.values)}`;
    case "boolean":
      return typeof value === "boolean" ? undefined : `${what} must be true or false`;
  }
}

/** The first problem of a record against its rules, named at `where`; undefined when it has none. */
export function recordProblem<R>(
  value: unknown,
  rules: readonly FieldRule<R>[],
  where: string,
): string | undefined {
  if (!isObject(value)) return `${where} must be a JSON object`;
  for (const rule of rules) {
    const problem = ruleProblem(value, rule, where);
    if (problem !== undefined) return problem;
  }
  return undefined;
}

/**
 * The first problem of the look a SuperSource record carries (its art, its border and its boxes'
 * borders), named from `where` as the daemon names it; undefined when there is none. Its boxes'
 * own fields are not looked at here.
 */
export function lookProblem(superSource: unknown, where = "superSource"): string | undefined {
  if (!isObject(superSource)) return undefined;
  const boxes = Array.isArray(superSource.boxes) ? superSource.boxes : [];
  let boxBorders = false;
  for (const [index, box] of boxes.entries()) {
    if (!isObject(box) || !given(box.border)) continue;
    boxBorders = true;
    const problem = recordProblem(box.border, BOX_BORDER_RULES, `${where}.boxes[${index}].border`);
    if (problem !== undefined) return problem;
  }
  if (given(superSource.art)) {
    const problem = recordProblem(superSource.art, ART_RULES, field(where, "art"));
    if (problem !== undefined) return problem;
  }
  if (given(superSource.border)) {
    if (boxBorders) {
      return `${field(where, "border")} cannot be given with a border on each box; a switcher has one or the other`;
    }
    return recordProblem(superSource.border, BORDER_RULES, field(where, "border"));
  }
  return undefined;
}

/** The problem of a motion record's `artChangeAt`, named at `where`; undefined when it has none. */
export function artChangeProblem(motion: unknown, where = "motion"): string | undefined {
  if (!isObject(motion) || !given(motion.artChangeAt)) return undefined;
  const what = field(where, "artChangeAt");
  if (typeof motion.artChangeAt !== "string") return `${what} must be a string`;
  return ART_CHANGE_MOMENTS.some((moment) => moment === motion.artChangeAt)
    ? undefined
    : `${what} must be ${choices(ART_CHANGE_MOMENTS)}`;
}

/** A copy of the rules' fields of `value` when it passes them, else null. */
function readRecord<R>(value: unknown, rules: readonly FieldRule<R>[]): R | null {
  if (recordProblem(value, rules, "") !== undefined) return null;
  const source = value as Record<string, unknown>;
  return Object.fromEntries(rules.map((rule) => [rule.field, source[rule.field]])) as R;
}

/** The art of a stored record, or null when it has none that the switcher would take. */
export function readArt(value: unknown): Art | null {
  return readRecord(value, ART_RULES);
}

export function readBorder(value: unknown): SuperSourceBorder | null {
  return readRecord(value, BORDER_RULES);
}

export function readBoxBorder(value: unknown): BoxBorder | null {
  return readRecord(value, BOX_BORDER_RULES);
}

/** The moment a stored motion record names; "start" when it names none it may. */
export function readArtChangeAt(motion: unknown): ArtChangeAt {
  return isObject(motion) && motion.artChangeAt === "end" ? "end" : "start";
}

/**
 * The look a stored SuperSource record sets, each part it does not carry well formed taken as
 * not set. A record with borders on its boxes sets those, and no SuperSource border with them.
 */
export function readLook(superSource: unknown): Look {
  const record = isObject(superSource) ? superSource : {};
  const boxes: unknown[] = Array.isArray(record.boxes) ? record.boxes : [];
  const boxBorders: Look["boxBorders"] = [null, null, null, null];
  for (const box of boxes) {
    if (!isObject(box) || typeof box.id !== "number") continue;
    const id = box.id;
    if (id === 0 || id === 1 || id === 2 || id === 3) boxBorders[id] = readBoxBorder(box.border);
  }
  const perBox = boxBorders.some((border) => border !== null);
  return { art: readArt(record.art), border: perBox ? null : readBorder(record.border), boxBorders };
}

/**
 * The kind of border a switcher's SuperSource record tells: boxes with a border, one per box; else
 * a border of its own, one for the SuperSource; else none.
 */
export function borderKindOf(superSource: unknown): BorderKind {
  const look = readLook(superSource);
  if (look.boxBorders.some((border) => border !== null)) return "box";
  return look.border !== null ? "superSource" : "none";
}

/** The kind of border a layout's own look sets, or undefined when it sets none. */
export function lookBorderKind(look: Pick<Look, "border" | "boxBorders">): BorderKind | undefined {
  if (look.boxBorders.some((border) => border !== null)) return "box";
  return look.border !== null ? "superSource" : undefined;
}

function sameFields<R extends object>(a: R | null, b: R | null): boolean {
  if (a === null || b === null) return a === b;
  const keys = Object.keys(a) as (keyof R)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

export const artsEqual: (a: Art | null, b: Art | null) => boolean = sameFields;
export const bordersEqual: (a: SuperSourceBorder | null, b: SuperSourceBorder | null) => boolean = sameFields;
export const boxBordersEqual: (a: BoxBorder | null, b: BoxBorder | null) => boolean = sameFields;

/** A copy of a look part, or null. */
export function copyPart<R extends object>(part: R | null): R | null {
  return part === null ? null : { ...part };
}
