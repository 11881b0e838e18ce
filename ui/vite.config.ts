import { defineConfig } from "vitest/config";

// The built page set is embedded into the shell; the entry script, the modules the page loads only
// when it needs them (the parts after its first picture, Network Control) and one stylesheet, with
// hashed names under /assets/, plus the static files from public/.
export default defineConfig({
  root: ".",
  publicDir: "public",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        manualChunks: undefined,
        // The entry page names its script and stylesheet after the entry, as the shell's page set expects.
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  test: {
    include: ["**/*.test.ts"],
    exclude: ["node_modules/**", "dist/**"],
    environment: "node",
    passWithNoTests: false,
  },
});
