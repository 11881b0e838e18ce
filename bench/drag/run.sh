#!/usr/bin/env bash
# Builds the page set and the benchmark, then drags on the stage in headless Chromium and, with the page
# set embedded in the optimised e2e build of isoquad, in its real window under Xvfb.
# ISOQUAD_BENCH_RUNS sets the number of runs (default 3); ISOQUAD_BENCH_ENGINES=chromium or =webkit runs one engine only.
set -euo pipefail
source "$(dirname "$0")/../../scripts/setup.sh"
root="$ISOQUAD_ROOT"
out="$ISOQUAD_BUILD_ROOT/bench/drag"
cd "$root/ui"
# A profiled run keeps the page's function names readable.
minify=()
[ -z "${ISOQUAD_BENCH_PROFILE:-}" ] || minify=(--minify false)
"$root/node_modules/.bin/vite" build "${minify[@]}" --outDir "$out/pages" --emptyOutDir --logLevel warn >/dev/null
cd "$root"
"$root/node_modules/.bin/vite" build --ssr bench/drag/drag-bench.ts --outDir "$out/bench" --emptyOutDir \
  --logLevel warn >/dev/null
isoquad=()
if [ "${ISOQUAD_BENCH_ENGINES:-webkit}" != chromium ]; then
  build_page >/dev/null
  # Two build jobs at most: the machine is shared.
  CMAKE_BUILD_PARALLEL_LEVEL=2 configure_and_build e2e isoquad >/dev/null
  isoquad=("$ISOQUAD_BUILD_ROOT/e2e/shell/gtk/isoquad")
fi
# The page asks for its daemon on 127.0.0.1:8090, which other suites use: a network namespace of its own
# (a loopback only) keeps the page offline in both engines alike.
namespace=(unshare --net)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --net)
exec "${namespace[@]}" -- bash -c 'ip link set lo up && exec "$@"' bench \
  node "$out/bench/drag-bench.mjs" "$out/pages" "${isoquad[@]}"
