#!/usr/bin/env bash
# Builds the page set, the shell and the reference window (the optimised e2e build, whose update host
# is on loopback), then runs the start-up benchmark. ISOQUAD_BENCH_RUNS sets the number of runs (default 5).
set -euo pipefail
source "$(dirname "$0")/../../scripts/setup.sh"
cd "$ISOQUAD_ROOT"
build_page >/dev/null
configure_and_build e2e isoquad isoquad_bench_minimal_window >/dev/null
dir="$ISOQUAD_BUILD_ROOT/e2e"
"$ISOQUAD_ROOT/node_modules/.bin/vite" build --ssr bench/startup/startup-bench.ts --outDir "$dir/bench-startup" \
  --emptyOutDir --logLevel warn >/dev/null
exec node --experimental-websocket "$dir/bench-startup/startup-bench.mjs" "$dir/shell/gtk/isoquad" \
  "$dir/bench/startup/isoquad_bench_minimal_window" "$ISOQUAD_ROOT/ui/dist"
