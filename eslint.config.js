import js from "@eslint/js";
import globals from "globals";
import tseslint from "typescript-eslint";

// The editor's pure modules (the files directly in editor/) must stay runnable in Node
// and free of rendering: they are the model the stage, the inspector and the library share.
const pureModuleImports = {
  patterns: [
    {
      group: ["preact", "preact/*", "@preact/signals", "fabric", "fabric/*"],
      message: "editor/ pure modules may not depend on the component runtime or the canvas.",
    },
    {
      group: ["**/shell/*", "**/shell"],
      message: "editor/ pure modules may not reach the shell bridge.",
    },
  ],
};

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
  {
    files: ["ui/editor/*.ts"],
    rules: { "no-restricted-imports": ["error", pureModuleImports] },
  },
);
