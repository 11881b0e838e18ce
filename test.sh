#!/usr/bin/env bash
# Builds everything and runs every check in a fixed order, one summary line per suite.
# Usage: ./test.sh [suite ...]   (suites: format lint cpp fuzz unit client companion browser app; default all)
set -uo pipefail
source "$(dirname "$0")/scripts/setup.sh"
cd "$ISOQUAD_ROOT"

ALL_SUITES=(format lint cpp fuzz unit client companion browser app)
SUITES=("$@")
[ ${#SUITES[@]} -eq 0 ] && SUITES=("${ALL_SUITES[@]}")

LOG_DIR="$ISOQUAD_BUILD_ROOT/test-logs"
mkdir -p "$LOG_DIR"
BIN="$ISOQUAD_ROOT/node_modules/.bin"
FAILED=()
SUMMARY_DETAIL=""

# Each suite writes its output to its log and sets SUMMARY_DETAIL; its status decides.
suite_format() {
  local cpp_files
  mapfile -t cpp_files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.cc' | grep -v '^build/')
  if [ ${#cpp_files[@]} -gt 0 ]; then
    clang-format --dry-run -Werror "${cpp_files[@]}" || return 1
  fi
  "$BIN/prettier" --check --log-level warn --no-error-on-unmatched-pattern \
    "ui/**/*.{ts,tsx,js,css,html,json}" "{e2e,bench,companion}/**/*.{ts,js,json}" eslint.config.js \
    tools/eslint-no-import-cycle.js || return 1
  SUMMARY_DETAIL="clang-format ${#cpp_files[@]} files, prettier clean"
}

suite_lint() {
  "$BIN/eslint" --max-warnings=0 . || return 1
  "$BIN/tsc" --noEmit -p tsconfig.json || return 1
  # The Companion module types against its own packages (the module base, Node.js 22).
  "$BIN/tsc" --noEmit -p companion/tsconfig.json || return 1
  SUMMARY_DETAIL="eslint and tsc clean"
}

suite_cpp() {
  configure_and_build asan || return 1
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$ISOQUAD_BUILD_ROOT/asan" --no-tests=error --output-on-failure -j2 --timeout 600 </dev/null
  local status=$?
  SUMMARY_DETAIL="$(grep -E 'tests passed|tests failed' "$LOG_DIR/cpp.log" | tail -1) (ASan+UBSan)"
  return $status
}

suite_fuzz() {
  if ! grep -rqs --include=CMakeLists.txt 'isoquad_add_fuzzer(' shell daemon tools; then
    SUMMARY_DETAIL="no fuzz targets yet"
    return 0
  fi
  configure_and_build fuzz isoquad_fuzzers || return 1
  local seconds="${ISOQUAD_FUZZ_SECONDS:-20}" count=0 target
  for target in $(find "$ISOQUAD_BUILD_ROOT/fuzz" -type f -executable -name 'fuzz_*' | sort); do
    local name corpus
    name="$(basename "$target")"
    corpus="$ISOQUAD_BUILD_ROOT/fuzz/corpus/$name"
    mkdir -p "$corpus"
    local seeds=()
    [ -d "$ISOQUAD_ROOT/testdata/fuzz/$name" ] && seeds=("$ISOQUAD_ROOT/testdata/fuzz/$name")
    echo "--- $name for ${seconds}s"
    (cd "$ISOQUAD_BUILD_ROOT/fuzz" && "$target" -max_total_time="$seconds" -print_final_stats=1 \
      "$corpus" "${seeds[@]}" </dev/null) || return 1
    count=$((count + 1))
  done
  [ "$count" -gt 0 ] || { echo "fuzz targets declared but none built"; return 1; }
  SUMMARY_DETAIL="$count targets, ${seconds}s each, no crash"
}

# Vitest colours its summary even into a file, so the codes go before the line is looked for.
tests_line() { sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -E '^ +Tests ' | tail -1 | sed 's/^ *//'; }

suite_unit() {
  (cd ui && "$BIN/vitest" run --reporter=dot </dev/null) || return 1
  SUMMARY_DETAIL="$(tests_line "$LOG_DIR/unit.log")"
}

# The page's daemon client against the real daemon (sanitizer build) on a free port.
suite_client() {
  configure_and_build asan isoquad-daemon || return 1
  ISOQUAD_DAEMON_BIN="$ISOQUAD_BUILD_ROOT/asan/daemon/isoquad-daemon" \
    "$BIN/vitest" run --config e2e/daemon-client/vitest.config.ts </dev/null || return 1
  SUMMARY_DETAIL="$(tests_line "$LOG_DIR/client.log")"
}

# The Companion module: its package built and checked with Companion's own tools, then its tests
# (the package under a stand-in Companion host, against the real daemon) in the Node.js that
# Companion runs modules on.
suite_companion() {
  configure_and_build asan isoquad-daemon || return 1
  build_companion_module || return 1
  (cd "$ISOQUAD_BUILD_ROOT/companion-build" && with_module_node ./node_modules/.bin/companion-module-check </dev/null) || return 1
  local package
  package="$(cd "$ISOQUAD_BUILD_ROOT/companion" && echo *.tgz)"
  ISOQUAD_DAEMON_BIN="$ISOQUAD_BUILD_ROOT/asan/daemon/isoquad-daemon" \
    ISOQUAD_COMPANION_PKG="$ISOQUAD_BUILD_ROOT/companion-build/pkg" \
    ISOQUAD_COMPANION_TGZ="$ISOQUAD_BUILD_ROOT/companion/$package" \
    PATH="$(module_node_bin):$PATH" \
    "$BIN/vitest" run --config companion/vitest.config.ts </dev/null || return 1
  SUMMARY_DETAIL="$(tests_line "$LOG_DIR/companion.log"), $package checked, Node.js $(with_module_node node --version)"
}

has_tests() { [ -n "$(find "$1" -name '*.test.ts' -print -quit 2>/dev/null)" ]; }

suite_browser() {
  if ! has_tests e2e/browser; then
    SUMMARY_DETAIL="no browser tests yet"
    return 0
  fi
  configure_and_build e2e || return 1
  # In a network namespace of its own: the daemon's page port is the suite's alone, and what the
  # network control test opens beyond 127.0.0.1 reaches no real network.
  ISOQUAD_E2E_BUILD="$ISOQUAD_BUILD_ROOT/e2e" e2e/browser/in-netns.sh \
    "$BIN/vitest" run --config e2e/browser/vitest.config.ts </dev/null || return 1
  SUMMARY_DETAIL="$(tests_line "$LOG_DIR/browser.log")"
}

suite_app() {
  if ! has_tests e2e/app; then
    SUMMARY_DETAIL="no app tests yet"
    return 0
  fi
  configure_and_build e2e || return 1
  ISOQUAD_E2E_BUILD="$ISOQUAD_BUILD_ROOT/e2e" "$BIN/vitest" run --config e2e/app/vitest.config.ts </dev/null || return 1
  SUMMARY_DETAIL="$(tests_line "$LOG_DIR/app.log")"
}

log "set-up"
ensure_debian_packages || exit 1
ensure_npm_packages || exit 1
ensure_companion_packages || exit 1
# The shell embeds the built page set, so the page is built before any C++.
build_page >"$LOG_DIR/page-build.log" 2>&1 || { cat "$LOG_DIR/page-build.log"; exit 1; }

for suite in "${SUITES[@]}"; do
  if ! declare -F "suite_$suite" >/dev/null; then
    echo "unknown suite: $suite (known: ${ALL_SUITES[*]})" >&2
    exit 2
  fi
  SUMMARY_DETAIL=""
  started=$SECONDS
  "suite_$suite" >"$LOG_DIR/$suite.log" 2>&1
  status=$?
  elapsed=$((SECONDS - started))
  if [ $status -eq 0 ]; then
    printf 'PASS  %-8s %s (%ss)\n' "$suite" "$SUMMARY_DETAIL" "$elapsed"
  else
    printf 'FAIL  %-8s see %s (%ss)\n' "$suite" "$LOG_DIR/$suite.log" "$elapsed"
    tail -n 60 "$LOG_DIR/$suite.log" | sed 's/^/      /'
    FAILED+=("$suite")
  fi
done

if [ ${#FAILED[@]} -gt 0 ]; then
  echo "${#FAILED[@]} suite(s) failed: ${FAILED[*]}"
  exit 1
fi
echo "all ${#SUITES[@]} suites passed"
