#!/usr/bin/env bash
# Builds the daemon (optimised) and the capacity benchmark, and runs it; ISOQUAD_BENCH_RUNS sets the
# runs (default 5).
set -euo pipefail
source "$(dirname "$0")/../../scripts/setup.sh"
dir="$ISOQUAD_BUILD_ROOT/bench/capacity"
if [ ! -f "$dir/build.ninja" ]; then
  cmake --preset default -B "$dir" -DISOQUAD_BUILD_SHELL=OFF -Wno-dev >/dev/null </dev/null
fi
cmake --build "$dir" --target isoquad-bench-capacity </dev/null >/dev/null
"$dir/bench/capacity/isoquad-bench-capacity"
