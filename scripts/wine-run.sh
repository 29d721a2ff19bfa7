#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: the `windows` preset's
# CMAKE_CROSSCOMPILING_EMULATOR (CTest starts every test program through it),
# the end-to-end tests' way of starting the provider's .exe, and run.sh's.
#
#   scripts/wine-run.sh <program.exe> [arguments...]
#   scripts/wine-run.sh                  (makes the prefix, starts its services)
#
# Standard handles, arguments and the exit code are the program's. The Wine
# prefix is WINEPREFIX, by default build/windows/wine of this checkout, made on
# first use. Wine resets LOCALAPPDATA, TEMP and TMP and drops HOME in the
# programs it starts, so the program is started through the build's small launcher
# (kiv-wine-launcher.exe beside the provider), which sets the caller's values
# (Unix paths in Z:\ form) before it starts the program; without the launcher,
# the program is started directly.
#
# Each start of Wine talks to the prefix's wineserver; without a running one
# it starts its own (seconds). scripts/test.sh keeps one running for a whole
# test run (`wineserver -p`) and ends it with `wineserver -k`.
set -euo pipefail
export PATH="${PATH:-/usr/bin:/bin}"
root="$(cd "$(dirname "$0")/.." && pwd)"
wine=/usr/lib/wine/wine64

export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wine}"
export WINEDEBUG=-all
# Programs run headless unless KIV_WINE_DISPLAY names a display (below): the
# provider and its tests are console programs, and with a display Wine's
# Direct3D 12 (vkd3d) ends the process that lists the display adapters when
# no Vulkan driver is installed. Headless, DXGI lists no adapter.
unset DISPLAY WAYLAND_DISPLAY
# Wine reads the program's path and arguments in the character set of the
# Unix locale: a caller that sets none (a test's own environment) gets UTF-8,
# so that a path with non-ASCII names still names its file.
if [ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ]; then
  export LC_CTYPE=C.UTF-8
fi
# No Mono or Gecko install dialogs when the prefix is made.
export WINEDLLOVERRIDES="mscoree=;mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# A Unix path as Wine shows it (drive Z: is the root); other text unchanged.
windows_path() {
  if [[ "$1" == /* ]]; then
    local p="${1//\//\\}"
    printf 'Z:%s' "$p"
  else
    printf '%s' "$1"
  fi
}

# Runs wineboot with `$@`, its output kept in a file beside the prefix (a
# file, not a pipe: the services it starts keep it open); where it fails,
# says so with the end of that output, and ends with its exit code.
boot() {
  local log="$WINEPREFIX.boot.log" status=0
  "$wine" wineboot "$@" </dev/null >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "wine-run.sh: wineboot $* failed (exit $status) for $WINEPREFIX; the end of its output:" >&2
    tail -n 20 "$log" >&2
    exit "$status"
  fi
}

# The prefix is made once, by one caller at a time.
if [ ! -e "$WINEPREFIX/.kiv-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -e "$WINEPREFIX/.kiv-ready" ]; then
      boot --init
      touch "$WINEPREFIX/.kiv-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# A display for the program's windows when the caller names one in
# KIV_WINE_DISPLAY (the tests whose programs show windows, under xvfb-run).
# Wine's services take it too when started so: Wine's desktop keeps the
# display of the first program that needed one.
if [ -n "${KIV_WINE_DISPLAY:-}" ]; then
  export DISPLAY="$KIV_WINE_DISPLAY"
fi

# Without a program: only the prefix is made and Wine's own services are
# started (they live as long as the wineserver). Started by a program's Wine
# instead, they would inherit and keep open that program's output pipes.
if [ "$#" -eq 0 ]; then
  boot
  exit 0
fi

launcher="${KIV_WINE_LAUNCHER:-$root/build/windows/kiv-wine-launcher.exe}"
if [ -e "$launcher" ]; then
  for name in LOCALAPPDATA HOME TEMP TMP; do
    unset "KIV_WINE_$name"
    if [ -n "${!name+set}" ]; then
      export "KIV_WINE_$name=$(windows_path "${!name}")"
    fi
  done
  program="$(windows_path "$1")"
  shift
  exec "$wine" "$launcher" "$program" "$@"
fi
exec "$wine" "$@"
