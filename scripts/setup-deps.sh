#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Usage: scripts/setup-deps.sh [fuzz|windows]
#   fuzz:    also the fuzz preset's compiler and runtimes
#   windows: also the Windows build's cross compiler, Wine and what
#            scripts/windows-deps.sh needs to build the libraries
# Idempotent: packages already present are not touched, and apt is only
# called when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache lld clang-14
  nlohmann-json3-dev libfmt-dev
  libsqlite3-dev sqlite3
  libssl-dev libcurl4-openssl-dev libidn2-dev
  libarchive-dev zlib1g-dev libzip-dev libarchive-tools
  libre2-dev
  libgumbo-dev
  libicu-dev
  libspng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev libzxing-dev libdmtx-dev
  poppler-utils poppler-data qpdf
  libgtest-dev libgmock-dev libbenchmark-dev
  mono-mcs mono-runtime
  bindfs
)
# The fuzz preset (scripts/fuzz.sh) needs clang's sanitizer and
# libFuzzer runtimes; only `setup-deps.sh fuzz` installs them.
if [ "${1:-}" = "fuzz" ]; then
  PACKAGES+=(libclang-rt-14-dev)
fi
# The windows preset: mingw-w64 (POSIX threads), Wine to run the tests, and
# for scripts/windows-deps.sh: Debian's source tools, tcl (SQLite's
# generated source), ICU's data tools, the mingw build of zlib, googletest's
# sources and the Unicode data re2's tables are generated from.
if [ "${1:-}" = "windows" ]; then
  PACKAGES+=(g++-mingw-w64-x86-64-posix wine64 tcl icu-devtools libz-mingw-w64-dev dpkg-dev googletest
             unicode-data python3-six perl make)
  # A display for Wine's windows in the desktop tests.
  PACKAGES+=(xvfb xauth)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

# mingw-w64's g++ runs GNU ld from a fixed path, and with -fuse-ld=lld that
# path with ".lld" appended. The Windows test binaries link with lld through
# it: GNU ld takes minutes for each of them, lld seconds.
mingw_lld() {
  local link=/usr/bin/x86_64-w64-mingw32-ld.lld
  if [ ! -e "$link" ] && command -v ld.lld >/dev/null; then
    $SUDO ln -s "$(command -v ld.lld)" "$link"
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  if [ "${1:-}" = "windows" ]; then mingw_lld; fi
  exit 0
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if [ "${1:-}" = "windows" ]; then mingw_lld; fi
