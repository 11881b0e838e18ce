#!/usr/bin/env bash
# Soak: the Release daemon with isoquad-atem-sim for MINUTES (default 60) of a show's traffic and
# a switcher restart every few minutes (ISOQUAD_SOAK_RESTART_S, default 180); see soak-bench.ts.
# Both listen on free loopback ports. The Release build goes to $ISOQUAD_BUILD_ROOT/bench/soak.
set -euo pipefail
source "$(dirname "$0")/../../scripts/setup.sh"
MINUTES="${1:-60}"
ensure_npm_packages
BUILD="$ISOQUAD_BUILD_ROOT/bench/soak"

log "building isoquad-daemon and isoquad-atem-sim (Release) in $BUILD"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ISOQUAD_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DISOQUAD_BUILD_SHELL=OFF -Wno-dev \
    >/dev/null </dev/null
fi
cmake --build "$BUILD" --target isoquad-daemon isoquad-atem-sim </dev/null >/dev/null
# The run works on copies, so a rebuild meanwhile cannot change the programs under it.
BINARIES="$(mktemp -d)"
trap 'rm -rf "$BINARIES"' EXIT
cp "$BUILD/daemon/isoquad-daemon" "$BUILD/daemon/atem-sim/isoquad-atem-sim" "$BINARIES/"
cd "$ISOQUAD_ROOT"
"$ISOQUAD_ROOT/node_modules/.bin/vite" build --ssr bench/soak/soak-bench.ts --outDir "$BUILD/bench" --emptyOutDir \
  --logLevel warn >/dev/null
log "soak for $MINUTES min"
node "$BUILD/bench/soak-bench.mjs" "$MINUTES" "$BINARIES/isoquad-daemon" "$BINARIES/isoquad-atem-sim"
