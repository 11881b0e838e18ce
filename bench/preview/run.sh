#!/usr/bin/env bash
# Builds the page set, the daemon and the benchmark, then plays Preview in headless Chromium.
# ISOQUAD_BENCH_RUNS sets the number of runs (default 5). The daemon listens on 127.0.0.1:8090
# and the page is served on 127.0.0.1:5173, so neither port may be taken.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${ISOQUAD_BUILD_ROOT:-$root/build}"
out="$build/bench/preview"
if [ ! -f "$build/e2e/build.ninja" ]; then
  cmake --preset e2e -B "$build/e2e" -Wno-dev >/dev/null
fi
# The path, not the target name: the shell tests build a stand-in daemon under the same file name.
cmake --build "$build/e2e" --target isoquad-daemon >/dev/null
cd "$root/ui"
# A profiled run keeps the page's function names readable.
minify=()
[ -z "${ISOQUAD_BENCH_PROFILE:-}" ] || minify=(--minify false)
"$root/node_modules/.bin/vite" build "${minify[@]}" --outDir "$out/pages" --emptyOutDir --logLevel warn >/dev/null
cd "$root"
"$root/node_modules/.bin/vite" build --ssr bench/preview/preview-bench.ts --outDir "$out/bench" --emptyOutDir \
  --logLevel warn >/dev/null
ISOQUAD_E2E_BUILD="$build/e2e" exec node "$out/bench/preview-bench.mjs" "$out/pages"
