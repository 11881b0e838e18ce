// The inputs the editor offers and names. Until the switcher's input list arrives the
// options are "Black" and twenty numbered inputs, and the stage falls back to "IN n".
import { signal } from "@preact/signals-core";

export interface SourceOption {
  id: number;
  name: string;
}

/** "Black" (0), then "Input 1" to "Input 20". */
export function defaultSourceOptions(): SourceOption[] {
  const options: SourceOption[] = [{ id: 0, name: "Black" }];
  for (let id = 1; id <= 20; id++) options.push({ id, name: `Input ${id}` });
  return options;
}

/** The entries of the Source list, in display order. */
export const sourceOptions = signal<SourceOption[]>(defaultSourceOptions());
/** The switcher's short input names by input id, shown in the stage's source labels. */
export const inputShortNames = signal<ReadonlyMap<number, string>>(new Map());

/** The text of a Source option: id, a middle dot and the name ("0 · Black"). */
export function sourceOptionText(option: SourceOption): string {
  return `${option.id} \u00b7 ${option.name}`;
}

/** The stage's label for an input: its short name when known, else "BLACK" or "IN " and the id. */
export function sourceLabel(source: number, shortNames: ReadonlyMap<number, string>): string {
  const name = shortNames.get(source);
  if (name) return name;
  return source === 0 ? "BLACK" : `IN ${source}`;
}
