#!/usr/bin/env bash
# Builds the history benchmark for Node and runs it; extra arguments go to node.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${ISOQUAD_BUILD_ROOT:-$root/build}/bench/history"
cd "$root"
"$root/node_modules/.bin/vite" build --ssr bench/history/history-bench.ts --outDir "$out" --emptyOutDir \
  --logLevel warn >/dev/null
exec node --expose-gc "$@" "$out/history-bench.mjs"
