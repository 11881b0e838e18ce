import { defineConfig } from "vitest/config";

// The real isoquad window under Xvfb, driven through WebKitWebDriver. One display and one session
// bus for the whole run (see display.ts); one application at a time, each test with its own folders.
export default defineConfig({
  test: {
    root: "e2e/app",
    include: ["**/*.test.ts"],
    environment: "node",
    globalSetup: ["./display.ts"],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
    passWithNoTests: false,
  },
});
