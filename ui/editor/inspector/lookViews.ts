// What the Look section and a box's border controls show: the look the layout sets, the kind of
// border the switcher has and the look it last reported, each a value that tells only when it
// changes, as the inspector's other views do (views.ts).
import { computed } from "@preact/signals-core";
import { reportedSuperSources } from "../../daemon/live";
import { editor } from "../document";
import { type BorderKind, borderKindOf, lookBorderKind, readLook, type Look } from "../look";
import { sourceOptions, type SourceOption } from "../sources";

/** The look the layout sets and when its art changes. */
export const lookView = computed(() => {
  void editor.revision.value;
  const doc = editor.doc;
  return JSON.stringify([doc.art, doc.border, doc.boxBorders, doc.artChangeAt]);
});

/**
 * The look the switcher last reported for the chosen SuperSource, where an edit of a part the
 * layout does not set yet starts from; every part null while it has reported none.
 */
export const reportedLook = computed((): Look =>
  readLook(reportedSuperSources.value.get(editor.superSourceId.value)),
);

/**
 * The kind of border the controls offer: the switcher's, as it last reported the chosen SuperSource;
 * without a report, the kind the layout sets, else one for the SuperSource (as most switchers have).
 */
export const borderKind = computed((): BorderKind => {
  const reported = reportedSuperSources.value.get(editor.superSourceId.value);
  if (reported !== undefined) return borderKindOf(reported);
  void editor.revision.value;
  return lookBorderKind(editor.doc) ?? "superSource";
});

/** The inputs the art's fill and key are chosen from, with `current` among them when the list lacks it. */
export function artSourceOptions(current: number): readonly SourceOption[] {
  const options = sourceOptions.value;
  if (options.some((option) => option.id === current)) return options;
  return [...options, { id: current, name: `Input ${current}` }].sort((a, b) => a.id - b.id);
}
