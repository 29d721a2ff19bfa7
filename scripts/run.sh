#!/usr/bin/env bash
# Installs the dependencies, builds the provider and starts it on a local
# task database (default: ~/.local/share/kiv/tasks.sqlite3) with the data root
# ~/.local/share/kiv/data, so that every built method family is served; an
# empty library database is created there when none is configured yet. The
# data folder is KIV_DATA_DIR, else $XDG_DATA_HOME/kiv, else
# ~/.local/share/kiv: a relative XDG_DATA_HOME is ignored, as the XDG base
# directory rules say, and a relative KIV_DATA_DIR is refused before any step.
# Frames are read from standard input; extra arguments replace the default
# ones; a KIV_DATA_ROOT set by the caller is kept.
#
# With --windows as the first argument it builds the Windows .exe (the
# windows preset) and starts it under Wine (scripts/wine-run.sh) in the Wine
# prefix ~/.local/share/kiv/wine (WINEPREFIX when set); the default paths are
# handed to it in Wine's Z:\ form.
#
# Standard output carries frames only: everything the set-up and the build
# print goes to standard error, with a line "kiv: ..." before each step; the
# last one, "kiv: provider ready: reading frames on standard input", comes as
# the provider starts.
#
# The package check and the CMake configure step run only when what they
# depend on changed since the last run that did them (a stamp in the build
# folder); later changes to the build files are picked up by the build
# itself, which is skipped when the provider is newer than every file of
# src/, cmake/, CMakeLists.txt and CMakePresets.json (an edit, or a file
# added or removed, makes one of them newer).
set -euo pipefail
cd "$(dirname "$0")/.."
exec 3>&1 1>&2
step() { echo "kiv: $*"; }

# The data folder, checked before anything is installed or built. Relative
# values would name a folder inside the checkout, and the provider refuses a
# relative database path.
if [ -n "${KIV_DATA_DIR:-}" ] && [[ "$KIV_DATA_DIR" != /* ]]; then
  echo "kiv: KIV_DATA_DIR must be an absolute path, not \"$KIV_DATA_DIR\""
  exit 1
fi
xdg_data_home="${XDG_DATA_HOME:-}"
if [[ "$xdg_data_home" != /* ]]; then
  xdg_data_home="$HOME/.local/share"
fi
data="${KIV_DATA_DIR:-$xdg_data_home/kiv}"

windows=0
if [ "${1:-}" = "--windows" ]; then
  windows=1
  shift
fi
if [ "$windows" -eq 1 ]; then
  step "checking the packages the Windows build needs"
  bash scripts/setup-deps.sh windows
  step "building the Windows libraries (cached after the first run)"
  KIV_WINDOWS_DEPS="$(bash scripts/windows-deps.sh)"
  export KIV_WINDOWS_DEPS
  step "configuring and building the Windows provider"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$(nproc)" --target kiv-orchestrator-provider kiv-wine-launcher
else
  build=build/dev
  binary="$build/kiv-orchestrator-provider"
  stamp="$build/.kiv-run-stamp"
  # What the package check and the configure step read.
  setup_inputs="$(cat scripts/setup-deps.sh CMakePresets.json | sha256sum)"
  configured=no
  if [ -f "$build/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$setup_inputs" ]; then
    step "packages and configuration unchanged since the last run"
  else
    step "checking the packages the build needs"
    bash scripts/setup-deps.sh
    step "configuring the build (cmake --preset dev)"
    cmake --preset dev >/dev/null
    printf '%s\n' "$setup_inputs" > "$stamp"
    configured=yes
  fi
  if [ "$configured" = no ] && [ -x "$binary" ] &&
     [ -z "$(find src cmake CMakeLists.txt CMakePresets.json -newer "$binary" -print -quit)" ]; then
    step "the provider is newer than its sources: not rebuilt"
  else
    step "building the provider"
    cmake --build --preset dev -j "$(nproc)" --target kiv-orchestrator-provider
  fi
fi
# A path as the provider sees it: under Wine the root is drive Z:.
provider_path() {
  if [ "$windows" -eq 1 ] && [[ "$1" == /* ]]; then
    local p="${1//\//\\}"
    printf 'Z:%s' "$p"
  else
    printf '%s' "$1"
  fi
}
data_root=""
if [ -z "${KIV_DATA_ROOT+set}" ]; then
  data_root="$data/data"
  mkdir -p "$data_root"
  chmod 700 "$data" "$data_root"
  KIV_DATA_ROOT="$(provider_path "$data_root")"
  export KIV_DATA_ROOT
elif [ "$windows" -eq 0 ]; then
  data_root="$KIV_DATA_ROOT"
fi
# The library database is created by another component; on a machine without
# one, an empty database of the format the provider reads stands in for it.
library_db="${KIV_LIBRARY_DB:-${data_root:+$data_root/library.sqlite3}}"
if [ -n "$library_db" ] && [[ "$library_db" == /* ]] && [ ! -e "$library_db" ]; then
  mkdir -p "$(dirname "$library_db")"
  (umask 077 && sqlite3 "$library_db" < src/zov-store/library_schema.sql >/dev/null)
fi
if [ "$#" -eq 0 ]; then
  mkdir -p "$data" && chmod 700 "$data"
  set -- --database "$(provider_path "$data/tasks.sqlite3")"
fi
if [ "$windows" -eq 1 ]; then
  export WINEPREFIX="${WINEPREFIX:-$data/wine}"
  step "provider ready: reading frames on standard input"
  exec bash scripts/wine-run.sh build/windows/kiv-orchestrator-provider.exe "$@" 1>&3 3>&-
fi
step "provider ready: reading frames on standard input"
exec "./$binary" "$@" 1>&3 3>&-
