#!/usr/bin/env bash
# Builds the ATEM recall benchmark (optimised) and runs it; ISOQUAD_BENCH_RUNS sets the runs (default 3).
set -euo pipefail
source "$(dirname "$0")/../../scripts/setup.sh"
dir="$ISOQUAD_BUILD_ROOT/bench/atem"
if [ ! -f "$dir/build.ninja" ]; then
  cmake --preset default -B "$dir" -Wno-dev >/dev/null </dev/null
fi
cmake --build "$dir" --target isoquad-bench-atem </dev/null
"$dir/bench/atem/isoquad-bench-atem"
