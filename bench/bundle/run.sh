#!/usr/bin/env bash
# Builds the page set from the current sources into the build root and measures its stored size.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${ISOQUAD_BUILD_ROOT:-$root/build}/bench/bundle"
cd "$root/ui"
"$root/node_modules/.bin/vite" build --outDir "$out/pages" --emptyOutDir --logLevel warn >/dev/null
cd "$root"
"$root/node_modules/.bin/vite" build --ssr bench/bundle/bundle-bench.ts --outDir "$out/bench" --emptyOutDir \
  --logLevel warn >/dev/null
exec node "$out/bench/bundle-bench.mjs" "$out/pages"
