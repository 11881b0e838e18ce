import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The page's daemon client against the real isoquad-daemon binary (ISOQUAD_DAEMON_BIN).
export default defineConfig({
  test: {
    root: fileURLToPath(new URL(".", import.meta.url)),
    include: ["**/*.test.ts"],
    environment: "node",
    passWithNoTests: false,
    testTimeout: 20_000,
    hookTimeout: 20_000,
  },
});
