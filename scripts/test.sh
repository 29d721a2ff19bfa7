#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test.
# Usage: scripts/test.sh [preset]   (default: ci; also dev, asan, tsan, windows)
#
# ci runs two stages and prints the minutes of each: the Linux build and all
# its tests, then the Windows stage. windows runs the Windows stage alone.
#
# The Windows stage builds the libraries (scripts/windows-deps.sh, cached),
# the product (scripts/package-windows.sh: the provider's .exe of this commit
# and the packaged folder the front end bundles, build/windows/package) and
# the Windows-run tests (test code compiled by clang for mingw-w64), runs
# the library test binaries that pass there (KIV_WINDOWS_STAGE_TESTS in
# tests/CMakeLists.txt) and windows_tests under Wine (CTest, through
# scripts/wine-run.sh), then the end-to-end files that drive the .exe
# (e2e_windows_tests of the Linux ci build), among them the packaged folder's
# .exe reading a licence sheet through its own PDF tools. One wineserver
# serves the whole stage. KIV_JOBS sets the parallel build jobs (default
# nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-ci}"
jobs="${KIV_JOBS:-$(nproc)}"

minutes() { awk -v s="$1" 'BEGIN { printf "%.1f", s / 60 }'; }

# Every preset first checks that system code stays in the platform layer
# (a grep, well under a second).
bash scripts/check-os-code.sh

linux_stage() {
  bash scripts/setup-deps.sh
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1"
}

# Starts the prefix's persistent wineserver, detached from this script's
# output (a server started by a test's Wine would keep that test's pipes
# open). One already running for the prefix (a run of this checkout that is
# still going, or one left behind) answers 2: it is used, and says so.
persistent_wineserver() {
  local status=0
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || status=$?
  case "$status" in
    0) ;;
    2) echo "test.sh: a wineserver already runs for $WINEPREFIX: it serves this stage and is ended with it" >&2 ;;
    *) echo "test.sh: wineserver -p failed ($status) for $WINEPREFIX" >&2; return 1 ;;
  esac
}

windows_stage() {
  bash scripts/setup-deps.sh windows
  KIV_WINDOWS_DEPS="$(bash scripts/windows-deps.sh)"
  export KIV_WINDOWS_DEPS
  KIV_JOBS="$jobs" bash scripts/package-windows.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs" \
    --target kiv-orchestrator-provider kiv-wine-launcher common_tests platform_tests windows_deps_check \
    windows_tests kiv_windows_helper kiv_unity_stand_in windows_stage_tests
  # The end-to-end driver is a Linux program (built by the ci stage already).
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j "$jobs" --target e2e_windows_tests

  export WINEPREFIX="$PWD/build/windows/wine"
  mkdir -p "$WINEPREFIX"
  persistent_wineserver
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
  # Wine's services, started detached now, hold no test's pipes open.
  bash scripts/wine-run.sh
  ctest --preset windows
  local e2e=(env KIV_E2E_WINDOWS_PROVIDER="$PWD/build/windows/kiv-orchestrator-provider.exe"
    KIV_E2E_WINDOWS_PACKAGE="$PWD/build/windows/package" ./build/ci/tests/e2e_windows_tests)
  if ! command -v xvfb-run >/dev/null; then
    "${e2e[@]}"
    return
  fi
  # The desktop tests and the end-to-end files (whose stand-ins are closed
  # through their windows) need a display: Wine without one creates no
  # windows. Wine's desktop keeps the display of the first program that
  # needed it (the desktop test above ran without one), so they run in a new
  # Wine session on xvfb-run's display.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  # xvfb-run is a sh script, which passes on no exported bash function: the
  # function's text goes into the command.
  xvfb-run -a bash -c "$(declare -f persistent_wineserver)"'
    set -e
    persistent_wineserver
    KIV_WINE_DISPLAY="$DISPLAY" bash scripts/wine-run.sh
    KIV_WINE_DISPLAY="$DISPLAY" scripts/wine-run.sh build/windows/tests/windows_tests.exe "--gtest_filter=WindowsDesktop.*"
    "$@"' desktop "${e2e[@]}"
}

case "$preset" in
  ci)
    start=$SECONDS
    linux_stage ci
    linux=$((SECONDS - start))
    echo "Linux stage: $(minutes "$linux") min"
    start=$SECONDS
    windows_stage
    echo "Linux stage: $(minutes "$linux") min; Windows stage: $(minutes $((SECONDS - start))) min"
    ;;
  windows)
    start=$SECONDS
    windows_stage
    echo "Windows stage: $(minutes $((SECONDS - start))) min"
    ;;
  *)
    linux_stage "$preset"
    ;;
esac
