import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The module's own tests and, in test/, the built package under a stand-in Companion host
// against the real isoquad-daemon (ISOQUAD_DAEMON_BIN) and the package (ISOQUAD_COMPANION_PKG).
export default defineConfig({
  test: {
    root: fileURLToPath(new URL(".", import.meta.url)),
    include: ["src/**/*.test.ts", "test/**/*.test.ts"],
    environment: "node",
    passWithNoTests: false,
    testTimeout: 20_000,
    hookTimeout: 20_000,
  },
});
