/**
 * The download name of an exported preset: every run of characters other than ASCII letters
 * and digits becomes one "-", a leading and a trailing "-" are dropped, and a name with
 * nothing left is called "preset".
 */
export function exportFileName(presetName: string): string {
  const stem = presetName
    .replace(/[^A-Za-z0-9]+/g, "-")
    .replace(/^-/, "")
    .replace(/-$/, "");
  return `${stem === "" ? "preset" : stem}.json`;
}
