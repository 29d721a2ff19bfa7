#!/usr/bin/env bash
# Makes the folder of everything the front end bundles for Windows:
#
#   build/windows/package/
#     kiv-orchestrator-provider.exe   the provider (stripped, version resource,
#                                     the commit's build identifier, no exports,
#                                     application manifest)
#     libidn2-0.dll                   the one shared library it loads (LGPL)
#     pdftotext.exe, pdfinfo.exe      poppler's PDF tools (GPL), run as programs
#     share/poppler/...               poppler-data's encoding files, which the
#                                     tools read from ..\share\poppler of their
#                                     own folder's parent when it is "bin", else
#                                     from share\poppler beside them
#     licenses/<part>/...             the licence texts of every third-party part
#     licenses/SOURCE-OFFER.txt       where the LGPL and GPL parts' source is
#     MANIFEST.txt                    every file, its size, SHA-256 and purpose
#
# The C# editor package needs no files of its own: the provider carries its
# sources and writes them into the Unity projects it works on.
#
# It configures the `windows` preset with the commit of this checkout (git's
# HEAD; none without git, and the build identifier is then the version alone),
# builds the provider and assembles the folder anew, then checks the program:
# no symbol table, no export table, a version resource naming the build
# identifier, the application manifest (long-path aware, Windows 10 and 11:
# scripts/check-exe-manifest.py). The folder is assembled beside its final
# name and put in place whole.
#
# Usage: scripts/package-windows.sh   (KIV_JOBS: build jobs, default nproc)
# Needs: scripts/setup-deps.sh windows, and the libraries of
# scripts/windows-deps.sh (KIV_WINDOWS_DEPS names their prefix; default: the
# one of this checkout's recipe, built when missing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${KIV_JOBS:-$(nproc)}"
host=x86_64-w64-mingw32

KIV_WINDOWS_DEPS="${KIV_WINDOWS_DEPS:-$(bash scripts/windows-deps.sh)}"
export KIV_WINDOWS_DEPS
commit="$(git -C "$root" rev-parse HEAD 2>/dev/null || true)"
cmake --preset windows -DKIV_BUILD_COMMIT="$commit" >/dev/null
cmake --build --preset windows -j "$jobs" --target kiv-orchestrator-provider

build="$root/build/windows"
package="$build/package"
deps="$KIV_WINDOWS_DEPS"
exe="$build/kiv-orchestrator-provider.exe"
build_id="$(sed -n 's/.*return "\(.*\)";.*/\1/p' "$build/generated/build_identity.cpp")"

# --- the program as it ships ---------------------------------------------------
fail() { echo "package-windows: $*" >&2; exit 1; }
if "$host-objdump" -p "$exe" | grep -q "There is an export table"; then
  fail "$exe exports symbols: $("$host-objdump" -p "$exe" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 2,4p)"
fi
"$host-nm" "$exe" 2>&1 | grep -q "no symbols" || fail "$exe is not stripped"
python3 scripts/check-exe-manifest.py "$exe" || fail "$exe lacks its application manifest"
python3 - "$exe" "$build_id" <<'EOF' || fail "$exe has no version resource naming $build_id"
import sys
data = open(sys.argv[1], 'rb').read()
for text in ('VS_VERSION_INFO', 'ProductVersion', sys.argv[2]):
    if text.encode('utf-16-le') not in data:
        sys.exit(1)
EOF

# --- the folder ------------------------------------------------------------------
staging="$build/package.tmp"
rm -rf "$staging"
mkdir -p "$staging/licenses" "$staging/share"
cp "$exe" "$staging/"
cp "$deps"/bin/*.dll "$deps/bin/pdftotext.exe" "$deps/bin/pdfinfo.exe" "$staging/"
# The DLL ships without its symbol table (debugging symbols only; its exports
# stay): a third of its size.
for dll in "$staging"/*.dll; do
  "$host-strip" --strip-all "$dll"
  "$host-nm" "$dll" 2>&1 | grep -q "no symbols" || fail "$dll is not stripped"
done
cp -r "$deps/share/poppler" "$staging/share/"

# Licence texts: every source built into a shipped file (windows-deps.sh keeps
# Debian's copyright file and the upstream licence files of each), and the
# parts taken from the build machine's Debian packages: zlib and the
# compiler's runtime (libstdc++, libgcc, winpthreads and the C runtime,
# linked into every program).
provider_parts=(curl fmtlib giflib gumbo-parser icu libarchive libdmtx libidn2 libjpeg-turbo libspng libwebp libzip
                nlohmann-json3 re2 sqlite3)
tool_parts=(poppler freetype poppler-data)
for part in "${provider_parts[@]}" "${tool_parts[@]}"; do
  [ -d "$deps/share/licenses/$part" ] || fail "no licence files of $part in $deps"
  cp -r "$deps/share/licenses/$part" "$staging/licenses/"
done
for part in "${provider_parts[@]}" "${tool_parts[@]}"; do
  [ -n "$(ls -A "$staging/licenses/$part")" ] || fail "no licence files of $part"
done
# libidn2 is built with the copy of GNU libunistring its source carries
# (--with-included-unistring), whose holders its copyright file leaves out.
cp /usr/share/doc/libunistring2/copyright "$staging/licenses/libidn2/libunistring-copyright"
cat >"$staging/licenses/libidn2/libunistring-NOTICE.txt" <<'EOF'
libidn2-0.dll also contains code of GNU libunistring: libidn2's source
carries a copy of the libunistring and gnulib functions it uses (its
unistring/ and gl/ folders), and the DLL is built with that copy
(--with-included-unistring).

GNU libunistring: Copyright (C) Free Software Foundation, Inc. It is
free software under the GNU Lesser General Public License version 3 or
later, or the GNU General Public License version 2 or later (full texts
in ../common-licenses/).
Debian's copyright file of libunistring is beside this notice
(libunistring-copyright).
EOF
# gumbo-parser's upstream source keeps the Apache-2.0 text alone (its
# template line unfilled) and has no Debian copyright file: its holders are
# those its source files name (0.13.0's src/: Google's files, and the UTF-8
# decoder that utf8.c carries under its own MIT notice).
cat >"$staging/licenses/gumbo-parser/NOTICE.txt" <<'EOF'
gumbo-parser, the HTML parser built into kiv-orchestrator-provider.exe.

Copyright 2010 Google Inc. All Rights Reserved.
Copyright 2011 Google Inc. All Rights Reserved.
Licensed under the Apache License, Version 2.0 (COPYING beside this
notice; also ../common-licenses/Apache-2.0).

Its UTF-8 decoder (src/utf8.c) is based on a DFA-based decoder by Bjoern
Hoehrmann, under this notice:

Copyright (c) 2008-2009 Bjoern Hoehrmann <bjoern@hoehrmann.de>

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies
of the Software, and to permit persons to whom the Software is furnished to do
so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in
all copies or substantial portions of the Software.
EOF
for part in libz-mingw-w64 mingw-w64-x86-64-dev gcc-mingw-w64-x86-64-posix-runtime; do
  mkdir -p "$staging/licenses/$part"
  cp "/usr/share/doc/$part/copyright" "$staging/licenses/$part/"
done
# The full texts that Debian's copyright files name by their short names.
mkdir -p "$staging/licenses/common-licenses"
for text in GPL-2 GPL-3 LGPL-2.1 LGPL-3 Apache-2.0; do
  cp "/usr/share/common-licenses/$text" "$staging/licenses/common-licenses/"
done

# Every part's folder names its copyright holders, not only a licence text.
bash scripts/check-licence-holders.sh "$staging/licenses" || fail "a licence folder names no copyright holder"

# The source versions the prefix was built from (its key lists each package's
# versions; the last is the one built).
source_version() { awk -v p="$1" '$1 == p { print $NF; exit }' "$deps/key.txt"; }
{
  cat <<'EOF'
Source code of the LGPL and GPL parts of this package

These parts are free software under the GNU Lesser General Public License or
the GNU General Public License (texts in common-licenses/ and in each part's
folder). Each was built from the Debian source package named below, with
the scripts in scripts/windows-deps.sh of the provider's source; poppler with
one change of ours, poppler/poppler-wide-paths.patch in this folder (it
finds and opens poppler's data files under any path on Windows). That
source package (and for poppler that patch) is the complete corresponding
source code. Debian's archive keeps every released source package; with
Debian's tools it is fetched by `apt-get source <package>=<version>`.

For at least three years from the date you received this package, its
distributor will also give anyone who asks, for no more than the cost of
copying, a complete machine-readable copy of that source code.

EOF
  printf '%-16s %-28s %s\n' "part" "Debian source version" "shipped as"
  printf '%-16s %-28s %s\n' "libidn2" "$(source_version libidn2)" "libidn2-0.dll (LGPL-3.0+ or GPL-2.0+)"
  printf '%-16s %-28s %s\n' "poppler" "$(source_version poppler)" "pdftotext.exe, pdfinfo.exe (GPL-2.0 or GPL-3.0)"
  printf '%-16s %-28s %s\n' "freetype" "$(source_version freetype)" \
    "inside pdftotext.exe and pdfinfo.exe (FreeType License, chosen over GPL-2.0)"
  printf '%-16s %-28s %s\n' "poppler-data" "$(source_version poppler-data)" \
    "share/poppler (BSD-3-Clause, MIT; the nameToUnicode files GPL-2.0)"
  printf '%-16s %-28s %s\n' "gcc runtime" "$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix-runtime)" \
    "inside every program (GPL-3.0 with the GCC Runtime Library Exception)"
} >"$staging/licenses/SOURCE-OFFER.txt"

# --- the manifest ----------------------------------------------------------------
purpose() {
  case "$1" in
    kiv-orchestrator-provider.exe)
      echo "the provider ($build_id): the front end starts it as a console child and speaks JSON frames on its standard input and output" ;;
    libidn2*.dll) echo "international domain names (LGPL): loaded by the provider at start, must stay beside it" ;;
    pdftotext.exe) echo "poppler's PDF text extractor (GPL), run by the provider on licence-terms PDFs" ;;
    pdfinfo.exe) echo "poppler's PDF facts (pages, encryption), run by the provider when pdftotext does not end cleanly" ;;
    share/poppler/cMap/*) echo "poppler-data: character map of a CID-keyed font encoding (CJK text)" ;;
    share/poppler/cidToUnicode/*) echo "poppler-data: CID to Unicode table of a character collection (CJK text)" ;;
    share/poppler/nameToUnicode/*) echo "poppler-data: glyph name to Unicode table" ;;
    share/poppler/unicodeMap/*) echo "poppler-data: output encoding map" ;;
    share/poppler/*) echo "poppler-data" ;;
    licenses/SOURCE-OFFER.txt) echo "where the source code of the LGPL and GPL parts comes from" ;;
    licenses/common-licenses/*) echo "full text of a licence the parts' copyright files name" ;;
    licenses/poppler/*.patch) echo "our change to poppler's source for these tools (part of their corresponding source)" ;;
    licenses/*) local part="${1#licenses/}"; echo "licence and copyright notice of ${part%%/*}" ;;
    *) return 1 ;;
  esac
}
{
  echo "# Files of the KIV provider package for Windows, build $build_id."
  echo "# Bundle the whole folder as it is: the PDF tools are looked for beside the"
  echo "# provider's .exe (then on PATH), and read share/poppler beside themselves."
  echo "# Each line: path, size in bytes, SHA-256, purpose (tab-separated)."
  echo "MANIFEST.txt	-	-	this list"
  (cd "$staging" && find . -type f ! -name MANIFEST.txt | sed 's|^\./||' | LC_ALL=C sort) | while read -r file; do
    what="$(purpose "$file")" || fail "no purpose known for $file"
    printf '%s\t%s\t%s\t%s\n' "$file" "$(stat -c %s "$staging/$file")" \
      "$(sha256sum "$staging/$file" | cut -d' ' -f1)" "$what"
  done
} >"$staging/MANIFEST.txt"

rm -rf "$package.old"
[ ! -e "$package" ] || mv "$package" "$package.old"
mv "$staging" "$package"
rm -rf "$package.old"
echo "package-windows: $package ($(grep -vc '^#' "$package/MANIFEST.txt") files, build $build_id)" >&2
