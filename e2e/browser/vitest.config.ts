import { defineConfig } from "vitest/config";

// The page in Debian's Chromium against the built page set; one file at a time, since every
// file starts its own browser and the machine is shared.
export default defineConfig({
  test: {
    root: "e2e/browser",
    include: ["**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
    passWithNoTests: false,
    // Answers from the daemon and the page's re-rendering take a moment on a shared machine.
    expect: { poll: { timeout: 5_000 } },
  },
});
