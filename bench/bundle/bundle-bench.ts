// The stored size of the page set as the shell embeds it: every file of the built set compressed
// with Brotli at the highest quality and the default window, as tools/embed_pages.cpp does,
// against the 128,111 bytes of the reference page set. The compression is deterministic, so one
// build gives the figure; the build itself is the current sources'.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const REFERENCE = { total: 128_111, script: 120_465, stylesheet: 4_040, icons: 1_338 + 2_066, entry: 202 };
const GOAL = 90_000;

const dir = process.argv[2];
if (!dir) {
  console.error("usage: bundle-bench <built page set folder>");
  process.exit(2);
}

function files(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

function stored(bytes: Buffer): number {
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_LGWIN]: constants.BROTLI_DEFAULT_WINDOW,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_GENERIC,
    },
  }).length;
}

type Part = "script" | "stylesheet" | "icons" | "entry";
function partOf(path: string): Part {
  if (path.endsWith(".js")) return "script";
  if (path.endsWith(".css")) return "stylesheet";
  if (path.endsWith(".svg")) return "icons";
  return "entry";
}

const parts: Record<Part, { raw: number; stored: number; files: string[] }> = {
  script: { raw: 0, stored: 0, files: [] },
  stylesheet: { raw: 0, stored: 0, files: [] },
  icons: { raw: 0, stored: 0, files: [] },
  entry: { raw: 0, stored: 0, files: [] },
};
for (const path of files(dir).sort()) {
  const bytes = readFileSync(path);
  const part = parts[partOf(path)];
  part.raw += bytes.length;
  part.stored += stored(bytes);
  part.files.push(`/${relative(dir, path)}`);
}

const total = Object.values(parts).reduce((sum, part) => sum + part.stored, 0);
const raw = Object.values(parts).reduce((sum, part) => sum + part.raw, 0);
const ratio = (value: number, reference: number) => (value / reference).toFixed(3);
console.log("part        stored bytes   raw bytes   reference   ratio");
for (const [name, part] of Object.entries(parts) as [Part, (typeof parts)[Part]][]) {
  console.log(
    `${name.padEnd(11)} ${String(part.stored).padStart(12)} ${String(part.raw).padStart(11)} ${String(REFERENCE[name]).padStart(11)}   ${ratio(part.stored, REFERENCE[name])}   ${part.files.join(" ")}`,
  );
}
console.log(
  `${"total".padEnd(11)} ${String(total).padStart(12)} ${String(raw).padStart(11)} ${String(REFERENCE.total).padStart(11)}   ${ratio(total, REFERENCE.total)}`,
);
console.log(
  `goal: at most ${GOAL} bytes stored -> ${total <= GOAL ? "met" : "missed"} (${ratio(total, GOAL)} of the goal)`,
);
