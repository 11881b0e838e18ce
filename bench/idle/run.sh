#!/usr/bin/env bash
# Builds the daemon, the switcher simulator and the shell (the optimised e2e build) and the benchmark,
# then measures what they cost at rest; then runs bench/atem, whose recall pacing must not move.
# ISOQUAD_BENCH_RUNS sets the number of runs (default 3), ISOQUAD_BENCH_PARTS the parts (default "dwa":
# d the daemons, w the window, a bench/atem), ISOQUAD_BENCH_IDLE_SECONDS the time measured (default 60),
# ISOQUAD_BENCH_BASELINE an earlier build's folder to measure beside this one (see bench/README.md).
set -euo pipefail
source "$(dirname "$0")/../../scripts/setup.sh"
root="$ISOQUAD_ROOT"
out="$ISOQUAD_BUILD_ROOT/bench/idle"
parts="${ISOQUAD_BENCH_PARTS:-dwa}"
cd "$root"
"$root/node_modules/.bin/vite" build --ssr bench/idle/idle-bench.ts --outDir "$out/bench" --emptyOutDir \
  --logLevel warn >/dev/null
ln -sfn "$root/node_modules" "$out/node_modules"
# The window embeds the page set.
build_page >/dev/null
# Two build jobs at most: the machine is shared. The daemon by its path: the shell's tests build a stand-in
# under the same file name.
CMAKE_BUILD_PARALLEL_LEVEL=2 configure_and_build e2e isoquad daemon/isoquad-daemon isoquad-atem-sim >/dev/null
if [[ "$parts" == *[dw]* ]]; then
  # The window's page asks for its daemon on 127.0.0.1:8090, which other suites use: a network namespace
  # of its own (a loopback only) keeps this benchmark's daemons and theirs apart.
  namespace=(unshare --net)
  [ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --net)
  ISOQUAD_BENCH_PARTS="$parts" "${namespace[@]}" -- bash -c 'ip link set lo up && exec "$@"' bench \
    node "$out/bench/idle-bench.mjs" "$ISOQUAD_BUILD_ROOT/e2e"
fi
if [[ "$parts" == *a* ]]; then
  echo "a. bench/atem: a recall's pacing, which waiting until what is due must not move"
  "$root/bench/atem/run.sh"
fi
