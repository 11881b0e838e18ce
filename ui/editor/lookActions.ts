// What the Look section and a box's border controls do to the editor: each writes the look the
// document sets and ends with `commitEdit`, so every change is one step of the history. Integers
// are kept within the switcher's ranges; the friendlier units are the views' (lookUnits.ts).
import type { BoxIndex, Editor } from "./document";
import {
  ART_RULES,
  BORDER_RULES,
  BOX_BORDER_RULES,
  FACTORY_ART,
  FACTORY_BORDER,
  FACTORY_BOX_BORDER,
  type Art,
  type ArtPlacement,
  type BoxBorder,
  type FieldRule,
  type SuperSourceBorder,
} from "./look";
import type { SwitcherColour } from "./lookColour";

/** The Art choice: leave the art on air as it is, or set it behind or over the boxes. */
export type ArtSetting = "keep" | ArtPlacement;
/** A border choice: leave it on air as it is, or set it off or on. */
export type BorderSetting = "keep" | "off" | "on";

/** The setting a document's art shows. */
export function artSettingOf(art: Art | null): ArtSetting {
  return art === null ? "keep" : art.placement;
}

/** The setting a document's border (either kind) shows. */
export function borderSettingOf(border: { enabled: boolean } | null): BorderSetting {
  if (border === null) return "keep";
  return border.enabled ? "on" : "off";
}

/** `value` as the rule of `field` keeps it: an integer within its range; other kinds as they are. */
function kept<R>(rules: readonly FieldRule<R>[], field: keyof R & string, value: unknown): unknown {
  const rule = rules.find((candidate) => candidate.field === field);
  if (rule?.kind !== "integer" || typeof value !== "number") return value;
  if (!Number.isFinite(value)) return rule.min;
  return Math.min(rule.max, Math.max(rule.min, Math.round(value)));
}

/**
 * The Art choice. Setting it starts from the art the layout sets, else from `start` (the art on
 * air, when known), else from the factory's.
 */
export function setArtSetting(editor: Editor, setting: ArtSetting, start: Art | null): void {
  const doc = editor.doc;
  doc.art = setting === "keep" ? null : { ...(doc.art ?? start ?? FACTORY_ART), placement: setting };
  editor.commitEdit();
}

/** One field of the art the layout sets; nothing while it sets none. */
export function setArtField<K extends keyof Art>(editor: Editor, field: K, value: Art[K]): void {
  const art = editor.doc.art;
  if (art === null) return;
  editor.doc.art = { ...art, [field]: kept(ART_RULES, field, value) };
  editor.commitEdit();
}

/**
 * The SuperSource border's choice. Setting it starts as the Art choice does, and clears any borders
 * on the boxes: a switcher has one kind or the other, and the daemon refuses both at once.
 */
export function setBorderSetting(
  editor: Editor,
  setting: BorderSetting,
  start: SuperSourceBorder | null,
): void {
  const doc = editor.doc;
  if (setting === "keep") {
    doc.border = null;
  } else {
    doc.border = { ...(doc.border ?? start ?? FACTORY_BORDER), enabled: setting === "on" };
    doc.boxBorders = [null, null, null, null];
  }
  editor.commitEdit();
}

/** One field of the SuperSource border the layout sets; nothing while it sets none. */
export function setBorderField<K extends keyof SuperSourceBorder>(
  editor: Editor,
  field: K,
  value: SuperSourceBorder[K],
): void {
  const border = editor.doc.border;
  if (border === null) return;
  editor.doc.border = { ...border, [field]: kept(BORDER_RULES, field, value) };
  editor.commitEdit();
}

/** Box `index`'s border choice; setting it clears the SuperSource's border, as above. */
export function setBoxBorderSetting(
  editor: Editor,
  index: BoxIndex,
  setting: BorderSetting,
  start: BoxBorder | null,
): void {
  const doc = editor.doc;
  if (setting === "keep") {
    doc.boxBorders[index] = null;
  } else {
    doc.boxBorders[index] = {
      ...(doc.boxBorders[index] ?? start ?? FACTORY_BOX_BORDER),
      enabled: setting === "on",
    };
    doc.border = null;
  }
  editor.commitEdit();
}

/** One field of box `index`'s border; nothing while the layout sets none. */
export function setBoxBorderField<K extends keyof BoxBorder>(
  editor: Editor,
  index: BoxIndex,
  field: K,
  value: BoxBorder[K],
): void {
  const border = editor.doc.boxBorders[index];
  if (border === null) return;
  editor.doc.boxBorders[index] = { ...border, [field]: kept(BOX_BORDER_RULES, field, value) };
  editor.commitEdit();
}

function colourOf(colour: SwitcherColour): SwitcherColour {
  return {
    hue: kept(BORDER_RULES, "hue", colour.hue) as number,
    saturation: kept(BORDER_RULES, "saturation", colour.saturation) as number,
    luma: kept(BORDER_RULES, "luma", colour.luma) as number,
  };
}

/** A colour picked for the SuperSource border: its hue, saturation and luma as one edit. */
export function setBorderColour(editor: Editor, colour: SwitcherColour): void {
  const border = editor.doc.border;
  if (border === null) return;
  editor.doc.border = { ...border, ...colourOf(colour) };
  editor.commitEdit();
}

/** A colour picked for box `index`'s border, as one edit. */
export function setBoxBorderColour(editor: Editor, index: BoxIndex, colour: SwitcherColour): void {
  const border = editor.doc.boxBorders[index];
  if (border === null) return;
  editor.doc.boxBorders[index] = { ...border, ...colourOf(colour) };
  editor.commitEdit();
}
