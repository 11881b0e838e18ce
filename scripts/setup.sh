# Shared set-up for run.sh and test.sh: installs what the build and the tests need, only
# when it is missing, without ever reading standard input. Source it; it defines functions.

# Debian packages the build, the application and the test suites need.
ISOQUAD_DEBIAN_PACKAGES=(
  cmake ninja-build g++ clang clang-format pkg-config
  libgtest-dev libgmock-dev googletest libclang-rt-14-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev libfontconfig-dev
  fonts-inter fonts-noto-mono
  libbrotli-dev brotli nlohmann-json3-dev libcpp-httplib-dev libasio-dev libssl-dev liblo-dev iproute2
  nodejs npm
  xvfb xauth dbus dbus-x11 webkit2gtk-driver xdotool openbox chromium x11-apps wmctrl
  wrk nginx-light hyperfine
  appstream desktop-file-utils lintian flatpak-builder
)

ISOQUAD_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Build trees live under one folder; a second checkout or a parallel run can pick another.
ISOQUAD_BUILD_ROOT="${ISOQUAD_BUILD_ROOT:-$ISOQUAD_ROOT/build}"

log() { printf '==> %s\n' "$*" >&2; }

ensure_debian_packages() {
  local missing=()
  local pkg
  for pkg in "${ISOQUAD_DEBIAN_PACKAGES[@]}"; do
    if [ "$pkg" = nodejs ] || [ "$pkg" = npm ]; then
      # A newer Node.js may come from elsewhere on the machine; only install when absent.
      command -v "${pkg/nodejs/node}" >/dev/null 2>&1 && continue
    fi
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing Debian packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo -n"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq </dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

ensure_npm_packages() {
  local ui="$ISOQUAD_ROOT/ui"
  local stamp="$ui/node_modules/.isoquad-installed"
  if [ ! -f "$stamp" ] || [ "$ui/package-lock.json" -nt "$stamp" ]; then
    log "installing npm packages (ui/package-lock.json)"
    (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
    touch "$stamp"
  fi
  # Linters, formatters, the end-to-end suites and the benchmarks run from the repository
  # root and import the same packages as the page.
  [ -e "$ISOQUAD_ROOT/node_modules" ] || ln -s ui/node_modules "$ISOQUAD_ROOT/node_modules"
  return 0
}

build_page() {
  log "building the page set (ui/dist)"
  (cd "$ISOQUAD_ROOT/ui" && npx --no-install vite build --logLevel warn </dev/null)
}

# configure_and_build PRESET [targets...]
configure_and_build() {
  local preset="$1"
  shift
  local dir="$ISOQUAD_BUILD_ROOT/$preset"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake --preset "$preset" -B "$dir" -Wno-dev >/dev/null </dev/null
  fi
  if [ $# -gt 0 ]; then
    cmake --build "$dir" --target "$@" </dev/null
  else
    cmake --build "$dir" </dev/null
  fi
}
