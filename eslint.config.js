import js from "@eslint/js";
import globals from "globals";
import tseslint from "typescript-eslint";
import { noImportCycle } from "./tools/eslint-no-import-cycle.js";

// The page's folders are layers. A folder imports from the layers below it, never from one above
// it or beside it, so that each can be read and tested with only what lies underneath:
//
//   app                  start-up and the main view: puts everything together
//   shows   update       show files and the close prompt; the update check; the Network Control
//   network              dialog (the three beside each other)
//   presets              the preset library (Apply asks the connection where it goes)
//   connection           the connection bar, the daemon's settings and status
//   editor views         editor/stage (fabric) and editor/inspector
//   daemon               the daemon's client, offline store and records, on the editor's geometry
//   editor model         the files directly in editor/: document, history, geometry, motion
//   errors               the one line every failure ends as, and its panel
//   shell   icons        the bridge to the desktop shell; the icon component
//
// Tests follow the rules of the folder they sit in.
const LAYERS = [
  { name: "shell", level: 0, files: ["ui/shell/**"], imports: ["**/shell/**"] },
  { name: "icons", level: 0, files: ["ui/icons/**"], imports: ["**/icons/**"] },
  { name: "errors", level: 1, files: ["ui/errors/**"], imports: ["**/errors/**"] },
  // The model's pattern covers all of editor/, the views too, as the layers below the model may use
  // neither; the daemon, between the two, is refused only the views' narrower patterns.
  {
    name: "editor model",
    level: 2,
    files: ["ui/editor/*.ts"],
    imports: ["**/editor/**"],
    pure: ["ui/editor/*.ts"],
  },
  {
    name: "daemon",
    level: 3,
    files: ["ui/daemon/**"],
    imports: ["**/daemon/**"],
    pure: ["ui/daemon/records.ts"],
  },
  {
    name: "editor views",
    level: 4,
    files: ["ui/editor/stage/**", "ui/editor/inspector/**"],
    imports: ["**/editor/stage/**", "**/editor/inspector/**", "./stage/**", "./inspector/**"],
  },
  { name: "connection", level: 5, files: ["ui/connection/**"], imports: ["**/connection/**"] },
  {
    name: "presets",
    level: 6,
    files: ["ui/presets/**"],
    imports: ["**/presets/**"],
    pure: [
      "ui/presets/export-name.ts",
      "ui/presets/grid-settings.ts",
      "ui/presets/recall-progress.ts",
      "ui/presets/recall-summary.ts",
    ],
  },
  {
    name: "shows",
    level: 7,
    files: ["ui/shows/**"],
    imports: ["**/shows/**"],
    pure: ["ui/shows/show-file.ts"],
  },
  {
    name: "update",
    level: 7,
    files: ["ui/update/**"],
    imports: ["**/update/**"],
    pure: ["ui/update/version.ts"],
  },
  {
    name: "network",
    level: 7,
    files: ["ui/network/**"],
    imports: ["**/network/**"],
    pure: ["ui/network/network-settings.ts"],
  },
  { name: "app", level: 8, files: ["ui/app/**"], imports: ["**/app/**"] },
];

/** The import patterns a layer may not use: every layer above it or beside it. */
function layerPatterns(layer) {
  return LAYERS.filter((other) => other !== layer && other.level >= layer.level).map((other) => ({
    group: other.imports,
    message: `${layer.name} lies below ${other.name}: a folder imports only the layers below it (eslint.config.js).`,
  }));
}

// Pure modules compute values from values: they run in Node, draw nothing and reach no file,
// network or storage. The editor model is one; the others (`pure` above) are the pure parts of
// their capabilities.
const purePatterns = [
  {
    group: ["preact", "preact/*", "@preact/signals", "fabric", "fabric/*"],
    message: "pure modules may not depend on the component runtime or the canvas.",
  },
  {
    group: ["**/shell/**", "**/client", "**/offline-store", "**/download", "node:*"],
    message: "pure modules may not reach the shell, the daemon, storage, downloads or Node's IO.",
  },
];
const pureGlobals = [
  "fetch",
  "localStorage",
  "sessionStorage",
  "document",
  "window",
  "XMLHttpRequest",
  "WebSocket",
].map((name) => ({ name, message: "pure modules take their inputs as values and do no IO." }));

export default tseslint.config(
  { ignores: ["**/dist/**", "**/node_modules/**", "**/test-results/**", "build/**", "build-*/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      "@typescript-eslint/no-floating-promises": "off",
    },
  },
  // The layers keep the folders from importing each other in a circle; inside a folder, a module
  // that imports another is never imported by it, directly or through others.
  {
    files: ["ui/**/*.{ts,tsx}"],
    plugins: { isoquad: { rules: { "no-import-cycle": noImportCycle } } },
    rules: { "isoquad/no-import-cycle": "error" },
  },
  ...LAYERS.map((layer) => ({
    files: layer.files,
    rules: { "no-restricted-imports": ["error", { patterns: layerPatterns(layer) }] },
  })),
  // A later setting of the same rule replaces an earlier one, so a pure module's setting repeats its
  // layer's patterns. Their tests may read vectors from disk.
  ...LAYERS.filter((layer) => layer.pure).map((layer) => ({
    files: layer.pure,
    ignores: ["**/*.test.ts"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [...purePatterns, ...layerPatterns(layer)] }],
      "no-restricted-globals": ["error", ...pureGlobals],
    },
  })),
);
