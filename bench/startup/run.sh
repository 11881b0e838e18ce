#!/usr/bin/env bash
# Builds the page set, the shell and the reference window (the optimised e2e build, whose update host
# is on loopback), then runs the start-up benchmark. ISOQUAD_BENCH_RUNS sets the number of runs (default 5).
set -euo pipefail
source "$(dirname "$0")/../../scripts/setup.sh"
cd "$ISOQUAD_ROOT"
build_page >/dev/null
# Two build jobs at most: the machine is shared.
CMAKE_BUILD_PARALLEL_LEVEL=2 configure_and_build e2e isoquad isoquad_bench_minimal_window >/dev/null
dir="$ISOQUAD_BUILD_ROOT/e2e"
"$ISOQUAD_ROOT/node_modules/.bin/vite" build --ssr bench/startup/startup-bench.ts --outDir "$dir/bench-startup" \
  --emptyOutDir --logLevel warn >/dev/null
# The page asks its daemon on 127.0.0.1:8090, which other suites use too: the benchmark runs in a network
# namespace of its own (a loopback only), so its daemons and theirs never meet.
namespace=(unshare --net)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --net)
exec "${namespace[@]}" -- bash -c 'ip link set lo up && exec "$@"' bench \
  node --experimental-websocket "$dir/bench-startup/startup-bench.mjs" "$dir/shell/gtk/isoquad" \
  "$dir/bench/startup/isoquad_bench_minimal_window" "$ISOQUAD_ROOT/ui/dist"
