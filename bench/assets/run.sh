#!/usr/bin/env bash
# Builds the page set and an optimised shell core, then runs the serving benchmark.
# ISOQUAD_BENCH_RUNS sets the number of runs (default 7); the build goes to $ISOQUAD_BUILD_ROOT/bench/assets.
set -euo pipefail
source "$(dirname "$0")/../../scripts/setup.sh"
cd "$ISOQUAD_ROOT"
build_page >/dev/null
dir="$ISOQUAD_BUILD_ROOT/bench/assets"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DISOQUAD_BUILD_SHELL=OFF -Wno-dev >/dev/null </dev/null
fi
cmake --build "$dir" --target isoquad_bench_assets </dev/null >/dev/null
"$dir/bench/assets/isoquad_bench_assets" "${ISOQUAD_BENCH_RUNS:-7}"
