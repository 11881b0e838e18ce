#!/usr/bin/env bash
# Pictures of the real window for a person to look at: the optimised e2e build (its update feed is on
# loopback, so the update notice can be shown) under Xvfb with openbox, maximized at 1600 x 900 and
# 1280 x 800 and un-maximized (800 x 600) on a 1024 x 768 screen, each in ten states: fresh start,
# connected to the simulated switcher "mock" with presets, an error, the close prompt, the update notice,
# the Network Control dialog, that dialog scrolled to its OSC section, and the SuperSource's look (art
# and a border) on a switcher with one border for the SuperSource, on one with a border on each box and
# on one with no border.
# Writes build/screenshots/<size>-<n>-<state>.png.
# Usage: tools/screenshots.sh   (ISOQUAD_SCREENSHOT_BUILD picks another build tree)
set -euo pipefail
source "$(dirname "$0")/../scripts/setup.sh"
cd "$ISOQUAD_ROOT"

# The page always talks to 127.0.0.1:8090 and the feed is on 8091: in a network namespace of its own the
# script shares neither port with a test suite or another checkout. Network Control listens on
# 10.213.9.1, the namespace's one address beyond loopback: a veth pair with both ends inside it.
if [ -z "${ISOQUAD_SCREENSHOTS_NETNS:-}" ]; then
  exec unshare -n env ISOQUAD_SCREENSHOTS_NETNS=1 bash -c 'ip link set lo up &&
    ip link add isoquad-net type veth peer name isoquad-peer && ip addr add 10.213.9.1/24 dev isoquad-net &&
    ip link set isoquad-net up && ip link set isoquad-peer up && exec "$0"' "$0"
fi

BUILD="${ISOQUAD_SCREENSHOT_BUILD:-$ISOQUAD_BUILD_ROOT/e2e}"
OUT="$ISOQUAD_BUILD_ROOT/screenshots"
# Always brought up to date (nothing is rebuilt when nothing changed): a picture of a stale build would
# show what the sources no longer say.
log "building isoquad and isoquad-daemon in $BUILD"
build_page
CMAKE_BUILD_PARALLEL_LEVEL=2 configure_and_build "$(basename "$BUILD")" isoquad isoquad-daemon
mkdir -p "$OUT"

shoot() { # SCREEN PREFIX maximized|unmaximized
  # A session bus of its own keeps WebKit's sandbox from writing /.flatpak-info.
  dbus-run-session -- xvfb-run -a -s "-screen 0 ${1}x24" bash -c \
    'openbox >/dev/null 2>&1 & sleep 0.5; exec node tools/screenshots.mjs "$@"' _ "$BUILD" "$OUT" "$2" "$3"
}

shoot 1600x900 1600x900 maximized
shoot 1280x800 1280x800 maximized
shoot 1024x768 800x600 unmaximized
