// An ESLint rule that refuses an import cycle among the page's own modules: a relative import from
// which the importing file can be reached again. Type-only imports count too, since a cycle of types
// still ties the modules' meaning to each other. The import graph is read from disk with a scan of
// each file's import and export lines, cached by modification time, so a run reads each file once.
import { existsSync, readFileSync, statSync } from "node:fs";
import { dirname, relative, resolve } from "node:path";

const EXTENSIONS = ["", ".ts", ".tsx", ".js", "/index.ts", "/index.tsx"];
const IMPORT = /^\s*(?:import|export)\b[^;'"]*?(?:\bfrom\s*)?["'](\.{1,2}\/[^"']+)["']/gm;

/** Relative imports of each file read so far, with the modification time they were read at. */
const graph = new Map();

function resolveImport(from, specifier) {
  for (const extension of EXTENSIONS) {
    const path = resolve(dirname(from), specifier + extension);
    if (existsSync(path) && statSync(path).isFile()) return path;
  }
  return null;
}

function importsOf(file) {
  let modified;
  try {
    modified = statSync(file).mtimeMs;
  } catch {
    return [];
  }
  const known = graph.get(file);
  if (known && known.modified === modified) return known.imports;
  const imports = [];
  for (const match of readFileSync(file, "utf8").matchAll(IMPORT)) {
    const target = resolveImport(file, match[1]);
    if (target !== null) imports.push(target);
  }
  graph.set(file, { modified, imports });
  return imports;
}

/** The chain of files from `start` back to `file`, or null when `file` cannot be reached. */
function pathBack(start, file) {
  const cameFrom = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const current = queue.shift();
    if (current === file) {
      const chain = [];
      for (let at = current; at !== null; at = cameFrom.get(at)) chain.unshift(at);
      return chain;
    }
    for (const next of importsOf(current)) {
      if (!cameFrom.has(next)) {
        cameFrom.set(next, current);
        queue.push(next);
      }
    }
  }
  return null;
}

export const noImportCycle = {
  meta: {
    type: "problem",
    docs: { description: "refuse an import that leads back to the importing file" },
    messages: {
      cycle:
        "import cycle: {{chain}}. Move what both sides need into a module below them (eslint.config.js).",
    },
    schema: [],
  },
  create(context) {
    const file = resolve(context.filename);
    const check = (source) => {
      if (!source || typeof source.value !== "string" || !source.value.startsWith(".")) return;
      const target = resolveImport(file, source.value);
      if (target === null) return;
      const chain = pathBack(target, file);
      if (chain === null) return;
      const names = [file, ...chain].map((path) => relative(dirname(file), path) || path);
      context.report({ node: source, messageId: "cycle", data: { chain: names.join(" -> ") } });
    };
    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
    };
  },
};
