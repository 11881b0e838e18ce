#!/usr/bin/env bash
# Builds the page set, the daemon, the switcher simulator and the shell (the optimised e2e build) and
# the benchmark, then measures what following the switcher live costs. ISOQUAD_BENCH_RUNS sets the number
# of runs (default 3), ISOQUAD_BENCH_PARTS which parts run (default "abc"), ISOQUAD_BENCH_IDLE_SECONDS the
# idle time of part c (default 60).
set -euo pipefail
source "$(dirname "$0")/../../scripts/setup.sh"
root="$ISOQUAD_ROOT"
out="$ISOQUAD_BUILD_ROOT/bench/live"
cd "$root/ui"
"$root/node_modules/.bin/vite" build --outDir "$out/pages" --emptyOutDir --logLevel warn >/dev/null
cd "$root"
"$root/node_modules/.bin/vite" build --ssr bench/live/live-bench.ts --outDir "$out/bench" --emptyOutDir \
  --logLevel warn >/dev/null
# The built script imports its packages (playwright-core, atem-connection) from the tree's own, also when
# the build root lies outside the tree.
ln -sfn "$root/node_modules" "$out/node_modules"
build_page >/dev/null
# Two build jobs at most: the machine is shared. The daemon by its path: the shell's tests build a stand-in
# under the same file name.
CMAKE_BUILD_PARALLEL_LEVEL=2 configure_and_build e2e isoquad isoquad-daemon isoquad-atem-sim >/dev/null
# The page asks for its daemon on 127.0.0.1:8090, which other suites use: a network namespace of its own
# (a loopback only) keeps this benchmark's daemons and theirs apart.
namespace=(unshare --net)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --net)
exec "${namespace[@]}" -- bash -c 'ip link set lo up && exec "$@"' bench \
  node "$out/bench/live-bench.mjs" "$out/pages" "$ISOQUAD_BUILD_ROOT/e2e"
