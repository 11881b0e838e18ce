#!/usr/bin/env bash
# Builds the page and the C++ in release mode, then starts Isoquad (which starts its daemon).
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"

ensure_debian_packages
ensure_npm_packages
build_page
configure_and_build default

app="$ISOQUAD_BUILD_ROOT/default/shell/gtk/isoquad"
daemon="$ISOQUAD_BUILD_ROOT/default/daemon/isoquad-daemon"
if [ -x "$app" ]; then
  log "starting $app"
  exec "$app" "$@"
fi

# Until the desktop shell is built, start what exists: the daemon when there is one, and
# the page in the development server.
log "the desktop shell is not built yet; starting the page in the development server instead"
if [ -x "$daemon" ]; then
  # The page comes from the development server, whose origin the daemon serves only when told.
  log "starting the daemon on 127.0.0.1:8090 for development"
  "$daemon" --dev-origins </dev/null &
  trap 'kill $! 2>/dev/null || true' EXIT
fi
log "open http://127.0.0.1:5173/ in a browser"
cd "$ISOQUAD_ROOT/ui" && npx --no-install vite --host 127.0.0.1 --port 5173 --strictPort </dev/null
