#!/usr/bin/env bash
# Builds the page set and the benchmark, then drags on the stage in headless Chromium.
# ISOQUAD_BENCH_RUNS sets the number of runs (default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${ISOQUAD_BUILD_ROOT:-$root/build}/bench/drag"
cd "$root/ui"
"$root/node_modules/.bin/vite" build --outDir "$out/pages" --emptyOutDir --logLevel warn >/dev/null
cd "$root"
"$root/node_modules/.bin/vite" build --ssr bench/drag/drag-bench.ts --outDir "$out/bench" --emptyOutDir \
  --logLevel warn >/dev/null
exec node "$out/bench/drag-bench.mjs" "$out/pages"
