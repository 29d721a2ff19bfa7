#!/usr/bin/env bash
# Cross-builds, for the Windows build (cmake/mingw-w64-x86_64.cmake), every
# third-party library that the provider and its Windows-run tests link, from
# Debian's own source packages, as static libraries in one prefix:
#
#   ~/.cache/kiv/windows-deps/<key>/{include,lib,lib/pkgconfig,lib/cmake,bin}
#
# The key is a digest of this recipe, the source versions `apt-cache showsrc`
# lists, the cross compiler's version and the versions of the Debian packages
# taken as they are (libz-mingw-w64-dev, googletest, icu-devtools). A prefix
# whose key exists is used as it is: nothing is fetched or built. Otherwise it
# is built in a temporary folder beside it and renamed into place when whole.
#
# Sources come through a private apt state under the cache folder: deb-src
# lines of bookworm, bookworm-updates and bookworm-security (and trixie for
# one package), each at the archive address that the machine's own apt
# sources give for that suite (sources.list and sources.list.d, one-line and
# deb822 files, read by apt itself), so the build reaches Debian through the
# machine's mirror or proxy; the machine's sources and lists are never
# touched. Only the libraries' own code is built: no programs, tests or
# documentation of theirs, except poppler's pdftotext.exe and pdfinfo.exe
# (GPL programs the provider runs as separate processes, never links), which
# go to bin/ with poppler-data's encoding files in share/poppler/, where they
# look for them (../share/poppler from their own folder, "bin" left out).
# poppler is changed by one patch of ours (windows-deps/poppler-wide-paths.patch:
# its data files found and opened under any path, see its head), which goes
# with its licence files. The licence files of every source go to
# share/licenses/<source package>/.
#
# Not built here: OpenSSL (SHA-256 comes from the system's BCrypt and TLS
# from curl's Schannel), zlib (libz-mingw-w64-dev), googletest (compiled from
# /usr/src/googletest). libidn2 is the one shared library (LGPL): its DLL is
# in bin/ and its import library is installed as lib/libidn2.a, so that the
# static link line takes it like the others.
#
# Usage: scripts/windows-deps.sh [--prefix]
#   Prints the prefix on standard output (everything else goes to standard
#   error). With --prefix it only prints where the prefix of this recipe is,
#   building nothing (exit 1 when it is not built yet).
# Environment: KIV_WINDOWS_DEPS_CACHE (default ~/.cache/kiv/windows-deps),
#   KIV_JOBS (parallel compile jobs, default nproc).
set -euo pipefail
exec 3>&1 1>&2
here="$(cd "$(dirname "$0")" && pwd)"

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
cache="${KIV_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kiv/windows-deps}"
jobs="${KIV_JOBS:-$(nproc)}"
# Source packages of bookworm and its updates.
packages=(icu curl libarchive re2 libwebp sqlite3 libidn2 libzip libjpeg-turbo fmtlib giflib libspng
          nlohmann-json3 libdmtx poppler freetype)
# Only the upstream tarball of these (their Debian part is not needed, and
# the archive serves not every file of theirs), checked against the signed
# source list: poppler-data's encoding files.
tarball_packages=(poppler-data)
# gumbo-parser: the archive no longer serves bookworm's 0.10.1 files, so the
# next release's upstream source (0.13.0, the same parser with fixes) comes
# from trixie's source package.
later_packages=(gumbo-parser)

mkdir -p "$cache"

# --- private apt state ------------------------------------------------------
# The archive address the machine's apt sources give for a suite (the first
# entry naming it, deb or deb-src): apt reads its own configuration, in both
# formats, without its lists.
machine_archive() { # <suite>
  apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' 2>/dev/null |
    awk -v suite="$1" '$1 == suite { print $2; exit }'
}
apt_state() { # <name> <suite=address...>: the options of a private apt state
  # (downloads run as root: the cache folder is not the _apt user's)
  local dir="$cache/apt/$1"; shift
  mkdir -p "$dir/lists/partial" "$dir/parts" "$dir/cache/archives/partial"
  local entry
  for entry in "$@"; do
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${entry#*=} ${entry%%=*} main"
  done >"$dir/sources.list.new"
  if cmp -s "$dir/sources.list.new" "$dir/sources.list"; then
    rm "$dir/sources.list.new"
  else
    # Other addresses: the lists are read anew.
    mv "$dir/sources.list.new" "$dir/sources.list"
    rm -f "$dir/lists/.refreshed"
  fi
  echo "-o Dir::Etc::SourceList=$dir/sources.list -o Dir::Etc::SourceParts=$dir/parts" \
       "-o Dir::State::Lists=$dir/lists -o Dir::Cache=$dir/cache -o Debug::NoLocking=1 -o APT::Sandbox::User=root"
}
main_archive="$(machine_archive bookworm)"
if [ -z "$main_archive" ]; then
  echo "windows-deps: the machine's apt sources name no archive for bookworm" >&2
  exit 1
fi
main_suites=("bookworm=$main_archive")
for suite in bookworm-updates bookworm-security; do
  address="$(machine_archive "$suite")"
  if [ -n "$address" ]; then
    main_suites+=("$suite=$address")
  else
    echo "windows-deps: the machine's apt sources name no archive for $suite: left out" >&2
  fi
done
# trixie from the archive that serves bookworm.
read -r -a apt_main <<<"$(apt_state bookworm "${main_suites[@]}")"
read -r -a apt_later <<<"$(apt_state trixie "trixie=$main_archive")"

# The source lists are refreshed once a day; without the network, lists
# already there serve.
refresh_lists() { # <state name> <options...>
  local name=$1; shift
  local stamp="$cache/apt/$name/lists/.refreshed"
  if [ -z "$(find "$stamp" -mmin -1440 2>/dev/null)" ]; then
    if apt-get "$@" update -qq >/dev/null 2>&1; then
      touch "$stamp"
    elif [ ! -e "$stamp" ]; then
      echo "windows-deps: cannot read the Debian source lists" >&2
      exit 1
    fi
  fi
}
refresh_lists bookworm "${apt_main[@]}"
refresh_lists trixie "${apt_later[@]}"

versions() { # <options...> -- <package...>
  local opts=() p
  while [ "$1" != "--" ]; do opts+=("$1"); shift; done
  shift
  for p in "$@"; do
    echo "$p $(apt-cache "${opts[@]}" showsrc --only-source "$p" | awk '/^Version:/ {print $2}' | sort -V | tr '\n' ' ')"
  done
}
key_text="$(
  cat "$here/windows-deps.sh" "$here"/windows-deps/* | sha256sum | cut -d' ' -f1
  versions "${apt_main[@]}" -- "${packages[@]}" "${tarball_packages[@]}"
  versions "${apt_later[@]}" -- "${later_packages[@]}"
  $cxx --version | head -n1
  dpkg-query -W -f='${Package} ${Version}\n' libz-mingw-w64-dev googletest icu-devtools unicode-data
)"
key="$(sha256sum <<<"$key_text" | cut -c1-16)"
prefix="$cache/$key"

if [ "${1:-}" = "--prefix" ]; then
  echo "$prefix" >&3
  [ -d "$prefix" ]
  exit
fi
# One build at a time; one that waited finds the prefix built. Under the
# lock, a build folder left behind is from a build that was stopped.
exec 9>"$cache/.lock"
flock 9
if [ -d "$prefix" ]; then
  echo "$prefix" >&3
  exit 0
fi
rm -rf "$cache"/tmp.*

started=$SECONDS
work="$(mktemp -d "$cache/tmp.XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$work/prefix"
mkdir -p "$work/sources" "$work/logs" "$stage"/{include,lib/pkgconfig,bin}
echo "windows-deps: building $prefix" >&2

# --- sources ----------------------------------------------------------------
downloads="$cache/downloads"
mkdir -p "$downloads"
(cd "$downloads" && apt-get "${apt_main[@]}" source --download-only -qq "${packages[@]}" >/dev/null)
for p in "${packages[@]}"; do
  dsc="$(ls -v "$downloads/${p}_"*.dsc | tail -n1)"
  dpkg-source --no-check -x "$dsc" "$work/sources/$p" >/dev/null
done
# Only the upstream tarball of the later and tarball packages (their Debian
# part holds nothing the build needs), checked against the signed source list.
upstream_tarball() { # <package> <apt options...>
  local p=$1; shift
  apt-get "$@" source --print-uris -qq "$p" | tr -d "'" |
    awk '$2 ~ /\.orig\.tar\./ {print $1, $2, $4}' | while read -r uri file hash; do
      [ -e "$downloads/$file" ] || /usr/lib/apt/apt-helper download-file "$uri" "$downloads/$file" "$hash" >/dev/null
      mkdir -p "$work/sources/$p"
      tar -xf "$downloads/$file" -C "$work/sources/$p" --strip-components=1
    done
  [ -d "$work/sources/$p" ]
}
for p in "${later_packages[@]}"; do upstream_tarball "$p" "${apt_later[@]}"; done
for p in "${tarball_packages[@]}"; do upstream_tarball "$p" "${apt_main[@]}"; done

# The licence files of every source: Debian's copyright file (every file's
# licence, with the texts or the names of the common ones) and the upstream
# ones at the top of the tree, or in doc/ when none is there and no Debian
# file either (gumbo-parser's upstream tarball keeps its licence, Apache-2.0,
# in doc/COPYING). A source without any fails the build.
licence_files() { # <folder> <destination>
  find "$1" -maxdepth 1 -type f \( -iname 'COPYING*' -o -iname 'LICEN[CS]E*' -o -iname 'COPYRIGHT*' \
    -o -iname 'NOTICE*' \) -exec cp {} "$2/" \;
}
for p in "${packages[@]}" "${later_packages[@]}" "${tarball_packages[@]}"; do
  mkdir -p "$stage/share/licenses/$p"
  [ ! -e "$work/sources/$p/debian/copyright" ] || cp "$work/sources/$p/debian/copyright" "$stage/share/licenses/$p/"
  licence_files "$work/sources/$p" "$stage/share/licenses/$p"
  if [ -z "$(ls -A "$stage/share/licenses/$p")" ] && [ -d "$work/sources/$p/doc" ]; then
    licence_files "$work/sources/$p/doc" "$stage/share/licenses/$p"
  fi
  if [ -z "$(ls -A "$stage/share/licenses/$p")" ]; then
    echo "windows-deps: no licence file in the source of $p" >&2
    exit 1
  fi
done

# --- the build ----------------------------------------------------------------
cflags="-O2"
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH "$stage")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# Checks that would run a test program answer "it failed" (CMake cannot run
# them, and without an emulator it crashes on them).
set(CMAKE_CROSSCOMPILING_EMULATOR /bin/false)
EOF
export PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig"
unset PKG_CONFIG_PATH

cmake_lib() { # <source dir> <cmake options...>: configure, build and install one CMake project
  local src=$1; shift
  cmake -S "$src" -B "$src/_build" -G Ninja -Wno-dev --toolchain "$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$cflags" -DCMAKE_CXX_FLAGS_RELEASE="$cflags" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  cmake --build "$src/_build" -j "$jobs"
  cmake --install "$src/_build" >/dev/null
}

compile() { # <compiler> <output dir> <flags...> -- <sources...>: objects, $jobs at a time
  local compiler=$1 out=$2; shift 2
  local flags=()
  while [ "$1" != "--" ]; do flags+=("$1"); shift; done
  shift
  mkdir -p "$out"
  printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c \
    'f="$1"; shift; exec "$@" -c "$f" -o "'"$out"'/$(basename "${f%.*}").o"' _ {} "$compiler" "${flags[@]}"
}

write_pc() { # <name> <version> <libs> [cflags] [libs.private]
  cat >"$stage/lib/pkgconfig/$1.pc" <<EOF
prefix=$stage
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $1
Version: $2
Cflags: -I\${includedir} ${4:-}
Libs: -L\${libdir} $3
Libs.private: ${5:-}
EOF
}

build_zlib() { # Debian's own Windows build of zlib
  local from=/usr/$host
  cp "$from/include/zlib.h" "$from/include/zconf.h" "$stage/include/"
  cp "$from/lib/libz.a" "$stage/lib/"
  write_pc zlib "$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev | sed 's/[-+].*//')" -lz
}

# The sources of ICU's common library that the provider links: what the
# calls in src/ need (UnicodeString and its UTF-8 and lower-casing, a
# UnicodeSet of a property pattern, the NFKC normaliser, u_strToLower, the
# code page 932 converter of zip member names), found from a link map. A new
# ICU call that needs another source fails to link with its name; add that
# source here.
icu_sources=(
    appendable bmpset bytesinkutil bytestream bytestrie characterproperties charstr cmemory cstring edits
    emojiprops loadednormalizer2impl localebuilder locid loclikely locmap normalizer2 normalizer2impl parsepos
    patternprops propname putil resource ruleiter stringpiece uarrsort ubidi_props ucase uchar ucharstrie
    ucharstrieiterator ucln_cmn ucmndata ucol_swp ucptrie udata udatamem udataswp uenum uhash uinvchar uloc
    uloc_keytype uloc_tag umapfile umath umutablecptrie umutex unames unifilt unifunct uniset uniset_props
    unisetspan unistr unistr_case unistr_case_locale uobject uprops uresbund uresdata uscript_props ustrcase
    ustrcase_locale ustrenum ustring ustrtrns utf_impl util utrace utrie2 utrie_swap utypes uvector uvectr32
    wintz
    ucnv ucnv2022 ucnv_bld ucnv_cb ucnv_cnv ucnv_ct ucnv_err ucnv_ext ucnv_io ucnv_lmb ucnv_set ucnv_u16 ucnv_u32
    ucnv_u7 ucnv_u8 ucnvbocu ucnvhz ucnvisci ucnvlat1 ucnvmbcs ucnvscsu uset ustr_cnv ustrfmt
)

build_icu() {
  # Those sources, with the data items the code reads (the NFKC
  # normalisation data, and the code page 932 converter taken from the
  # source's prebuilt data, opened by its canonical name so that no alias
  # table is needed) packaged by icupkg and compiled in as the library's
  # common data, in place of the empty stub.
  local src="$work/sources/icu/source" out="$work/icu" major
  major="$(sed -n 's/^#define U_ICU_VERSION_MAJOR_NUM \([0-9]*\).*/\1/p' "$src/common/unicode/uvernum.h")"
  local files=("${icu_sources[@]/#/$src/common/}")
  compile "$cxx" "$out" $cflags -std=gnu++17 -I"$src/common" -DU_COMMON_IMPLEMENTATION -DU_STATIC_IMPLEMENTATION \
    -DU_ATTRIBUTE_DEPRECATED= -- "${files[@]/%/.cpp}"
  mkdir -p "$out/data"
  cp "$src/data/in/nfkc.nrm" "$out/data/"
  icupkg -d "$out/data" -x ibm-943_P15A-2003.cnv "$src/data/in/icudt${major}l.dat"
  printf '%s\n' nfkc.nrm ibm-943_P15A-2003.cnv >"$out/data/items.txt"
  icupkg -tl -s "$out/data" -a "$out/data/items.txt" new "$out/data/icudt${major}l.dat"
  genccode -d "$out/data" "$out/data/icudt${major}l.dat" >/dev/null
  # ICU looks for its common data under the name icudt<major>_dat.
  $cc $cflags -I"$src/common" "-Dicudt${major}l_dat=icudt${major}_dat" -c "$out/data/icudt${major}l_dat.c" \
    -o "$out/icudt_dat.o"
  $host-ar rcs "$stage/lib/libicuuc.a" "$out"/*.o
  mkdir -p "$stage/include/unicode"
  cp "$src"/common/unicode/*.h "$stage/include/unicode/"
  # A static library: its users must not declare its functions as imported.
  sed -i '0,/^#define __UCONFIG_H__/s//&\n#ifndef U_STATIC_IMPLEMENTATION\n#define U_STATIC_IMPLEMENTATION\n#endif/' \
    "$stage/include/unicode/uconfig.h"
  grep -q '^#define U_STATIC_IMPLEMENTATION' "$stage/include/unicode/uconfig.h"
}

build_curl() {
  # curl's own makefile for mingw (its fixed Windows configuration, no
  # configure step): Schannel TLS through SSPI, zlib, IPv6, UTF-16 file
  # names; HTTP and HTTPS only.
  local src="$work/sources/curl" p off=""
  for p in DICT FILE FTP GOPHER IMAP LDAP LDAPS MQTT POP3 RTSP SMB SMTP TELNET TFTP; do
    off+=" -DCURL_DISABLE_$p"
  done
  # Built as a static library (CURL_STATICLIB): its functions are not marked
  # for export, so no program linking it exports them.
  off+=" -DCURL_STATICLIB"
  # (The makefile adds to these variables, so they come from the environment.)
  mkdir -p "$src/lib/$host"
  CROSSPREFIX=$host- CC=gcc-posix CFG=-schannel-sspi-zlib-ipv6-unicode ZLIB_PATH="$stage" CFLAGS="$cflags" \
    CPPFLAGS="$off" make -C "$src/lib" -f Makefile.mk -j "$jobs" libcurl.a
  cp "$src/lib/libcurl.a" "$stage/lib/"
  mkdir -p "$stage/include/curl"
  cp "$src"/include/curl/*.h "$stage/include/curl/"
  write_pc libcurl "$(sed -n 's/^#define LIBCURL_VERSION "\(.*\)"/\1/p' "$src/include/curl/curlver.h")" -lcurl \
    -DCURL_STATICLIB "-lz -lws2_32 -lcrypt32 -lbcrypt"
}

# The sources of libarchive that the provider links: reading tar and zip,
# gzip, from a link map. A new call that needs another source fails to link
# with its name; add that source here.
libarchive_sources=(
    archive_acl archive_check_magic archive_cryptor archive_entry archive_entry_sparse archive_entry_xattr
    archive_hmac archive_ppmd8 archive_random archive_rb archive_read archive_read_add_passphrase
    archive_read_open_filename archive_read_support_filter_gzip archive_read_support_format_tar
    archive_read_support_format_zip archive_string archive_string_sprintf archive_util archive_virtual
    archive_windows
)

build_libarchive() {
  # Its CMake configure (with the recorded checks) writes config.h and the
  # pkg-config file; the library is those sources alone.
  local src="$work/sources/libarchive"
  local off=()
  local p
  for p in TAR CPIO CAT OPENSSL MBEDTLS NETTLE LZMA ZSTD LZ4 BZip2 LIBXML2 EXPAT LIBB2 ICONV ACL XATTR \
           PCREPOSIX LibGCC TEST COVERAGE; do
    off+=("-DENABLE_$p=OFF")
  done
  cmake -S "$src" -B "$src/_build" -G Ninja -Wno-dev --toolchain "$work/toolchain.cmake" \
    -C "$here/windows-deps/libarchive-checks.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$cflags" -DCMAKE_INSTALL_PREFIX="$stage" \
    -DENABLE_ZLIB=ON -DENABLE_CNG=ON "${off[@]}"
  local files=("${libarchive_sources[@]/#/$src/libarchive/}")
  compile "$cc" "$work/libarchive" $cflags -DHAVE_CONFIG_H -DLIBARCHIVE_STATIC -D__USE_MINGW_ANSI_STDIO \
    -I"$src/libarchive" -I"$src/_build" -I"$stage/include" -- "${files[@]/%/.c}"
  $host-ar rcs "$stage/lib/libarchive.a" "$work/libarchive"/*.o
  cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$stage/include/"
  sed -e "s|^prefix=.*|prefix=$stage|" "$src/_build/build/pkgconfig/libarchive.pc" \
    | sed -e 's|^Cflags: .*|& -DLIBARCHIVE_STATIC|' >"$stage/lib/pkgconfig/libarchive.pc"
}

build_re2() {
  # Debian's source leaves out the generated Unicode tables; they are made
  # from the Unicode data of the unicode-data package, as Debian's build does.
  local src="$work/sources/re2"
  perl "$src/re2/make_perl_groups.pl" >"$src/re2/perl_groups.cc"
  (cd "$src/re2" && python3 make_unicode_casefold.py >unicode_casefold.cc &&
    python3 make_unicode_groups.py >unicode_groups.cc)
  cmake_lib "$work/sources/re2" -DRE2_BUILD_TESTING=OFF
  sed -e "s|@includedir@|$stage/include|; s|@libdir@|$stage/lib|" "$work/sources/re2/re2.pc" \
    >"$stage/lib/pkgconfig/re2.pc"
}

build_libwebp() {
  local p off=()
  for p in ANIM_UTILS CWEBP DWEBP GIF2WEBP IMG2WEBP VWEBP WEBPINFO WEBPMUX EXTRAS; do
    off+=("-DWEBP_BUILD_$p=OFF")
  done
  cmake_lib "$work/sources/libwebp" "${off[@]}"
}

build_sqlite3() {
  # The amalgamation is generated by the source's own makefile rules (lemon
  # and the other generators built for this machine, tclsh), without a
  # configure step, then compiled with the options Debian builds its library
  # with.
  local src="$work/sources/sqlite3"
  mkdir -p "$src/_host"
  make -C "$src/_host" -f ../main.mk TOP=.. BCC="gcc -O0" TCC="gcc -O0" NAWK=awk TCLSH_CMD=tclsh \
    AR="ar cr" RANLIB=ranlib EXE= sqlite3.c >/dev/null
  local opts=(-DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3
    -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE=1
    -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
    -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION
    -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1
    -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25
    -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB
    -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_ENABLE_MATH_FUNCTIONS)
  $cc $cflags -fno-strict-aliasing "${opts[@]}" -c "$src/_host/sqlite3.c" -o "$src/_host/sqlite3.o"
  $host-ar rcs "$stage/lib/libsqlite3.a" "$src/_host/sqlite3.o"
  cp "$src/_host/sqlite3.h" "$src/src/sqlite3ext.h" "$stage/include/" 2>/dev/null ||
    cp "$src/_host/sqlite3.h" "$stage/include/"
  write_pc sqlite3 "$(cat "$src/VERSION")" -lsqlite3
}

build_libidn2() {
  # A DLL (LGPL), with the Unicode tables it bundles and no iconv. The
  # answers of its configure checks are read from a recorded cache
  # (windows-deps/libidn2-config.cache; configure writes into its copy).
  local src="$work/sources/libidn2"
  mkdir -p "$src/_build"
  cp "$here/windows-deps/libidn2-config.cache" "$src/_build/config.cache"
  (cd "$src/_build" && ../configure --host=$host CC=$cc CFLAGS="$cflags" LDFLAGS="-static-libgcc" \
     --prefix="$stage" --enable-shared --disable-static --disable-doc --disable-nls --disable-rpath \
     --with-included-unistring --without-libiconv-prefix --disable-valgrind-tests --disable-gcc-warnings \
     --cache-file=config.cache >/dev/null)
  # The library's own folder after the gnulib and libunistring folders
  # whose headers and objects it uses.
  local d
  for d in gl unistring lib; do
    make -C "$src/_build/$d" -j "$jobs" >/dev/null
  done
  make -C "$src/_build/lib" install >/dev/null
  mv "$stage/lib/libidn2.dll.a" "$stage/lib/libidn2.a"
  rm -f "$stage/lib/libidn2.la"
  install -m 644 "$src/_build/libidn2.pc" "$stage/lib/pkgconfig/libidn2.pc"
}

build_libzip() {
  cmake_lib "$work/sources/libzip" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  sed -i 's|^Cflags: .*|& -DZIP_STATIC|' "$stage/lib/pkgconfig/libzip.pc"
}

build_libjpeg_turbo() {
  # Without the SIMD code (it needs nasm); only the static libjpeg.
  local src="$work/sources/libjpeg-turbo"
  cmake -S "$src" -B "$src/_build" -G Ninja -Wno-dev --toolchain "$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$cflags" -DCMAKE_INSTALL_PREFIX="$stage" \
    -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
  cmake --build "$src/_build" -j "$jobs" --target jpeg-static
  cp "$src/_build/libjpeg.a" "$stage/lib/"
  cp "$src/jpeglib.h" "$src/jerror.h" "$src/jmorecfg.h" "$src/_build/jconfig.h" "$stage/include/"
  sed -e "s|^prefix=.*|prefix=$stage|" "$src/_build/pkgscripts/libjpeg.pc" >"$stage/lib/pkgconfig/libjpeg.pc"
}

build_fmtlib() {
  cmake_lib "$work/sources/fmtlib" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
}

build_giflib() {
  local src="$work/sources/giflib"
  compile "$cc" "$work/gif" $cflags -- "$src"/{dgif_lib,egif_lib,gifalloc,gif_err,gif_font,gif_hash,openbsd-reallocarray,quantize}.c
  $host-ar rcs "$stage/lib/libgif.a" "$work/gif"/*.o
  cp "$src/gif_lib.h" "$stage/include/"
}

build_libspng() {
  local src="$work/sources/libspng"
  $cc $cflags -DSPNG_STATIC -I"$stage/include" -c "$src/spng/spng.c" -o "$src/spng.o"
  $host-ar rcs "$stage/lib/libspng.a" "$src/spng.o"
  cp "$src/spng/spng.h" "$stage/include/"
  write_pc spng "$(sed -n "s/^ *version *: *'\([0-9.]*\)'.*/\1/p" "$src/meson.build" | head -n1)" -lspng \
    -DSPNG_STATIC -lz
}

build_libdmtx() {
  # The DataMatrix reader (zxing-cpp has no source in the archive): dmtx.c
  # includes the library's other sources.
  local src="$work/sources/libdmtx"
  $cc $cflags -c "$src/dmtx.c" -o "$src/dmtx.o"
  $host-ar rcs "$stage/lib/libdmtx.a" "$src/dmtx.o"
  cp "$src/dmtx.h" "$stage/include/"
  write_pc libdmtx "$(sed -n 's/^AC_INIT(\[[^]]*\], *\[\([0-9.]*\)\].*/\1/p' "$src/configure.ac")" -ldmtx
}

build_gumbo_parser() {
  local src="$work/sources/gumbo-parser/src"
  compile "$cc" "$work/gumbo" $cflags -std=c99 -- "$src"/*.c
  $host-ar rcs "$stage/lib/libgumbo.a" "$work/gumbo"/*.o
  cp "$src/gumbo.h" "$src/tag_enum.h" "$stage/include/"
  write_pc gumbo 0.13.0 -lgumbo
}

build_nlohmann_json3() {
  cmake -S "$work/sources/nlohmann-json3" -B "$work/sources/nlohmann-json3/_build" -G Ninja -Wno-dev \
    --toolchain "$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$stage" -DJSON_BuildTests=OFF -DJSON_Install=ON
  cmake --install "$work/sources/nlohmann-json3/_build" >/dev/null
}

build_googletest() {
  cp -r /usr/src/googletest "$work/sources/googletest"
  cmake_lib "$work/sources/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_poppler() {
  # pdftotext.exe and pdfinfo.exe, linked statically (C and C++ runtimes
  # too), over FreeType (which poppler needs) and zlib: no renderer, image
  # decoder, colour management, signing or network library, since reading
  # the text layer and the document's facts needs none of them. FreeType
  # first, without its optional libraries.
  local ft="$work/sources/freetype" src="$work/sources/poppler"
  cmake_lib "$ft" -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
    -DFT_DISABLE_BROTLI=ON
  # Data files under a path outside the ANSI code page (a Japanese user's
  # profile): the patch's head says why and what. It is part of the tools'
  # corresponding source, so it goes beside poppler's licence.
  patch -d "$src" -p1 -s --no-backup-if-mismatch <"$here/windows-deps/poppler-wide-paths.patch"
  cp "$here/windows-deps/poppler-wide-paths.patch" "$stage/share/licenses/poppler/"
  local p off=()
  for p in CPP GLIB GOBJECT_INTROSPECTION GTK_DOC QT5 QT6 BOOST LIBCURL ZLIB_UNCOMPRESS; do
    off+=("-DENABLE_$p=OFF")
  done
  for p in NSS3 PNG TIFF Cairo GLIB GTK JPEG; do
    off+=("-DWITH_$p=OFF")
  done
  for p in GTK QT5 QT6 CPP MANUAL; do
    off+=("-DBUILD_${p}_TESTS=OFF")
  done
  cmake -S "$src" -B "$src/_build" -G Ninja -Wno-dev --toolchain "$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$cflags" -DCMAKE_CXX_FLAGS_RELEASE="$cflags" \
    -DCMAKE_EXE_LINKER_FLAGS="-static -s" -DBUILD_SHARED_LIBS=OFF -DENABLE_UTILS=ON -DENABLE_ZLIB=ON \
    -DENABLE_LIBOPENJPEG=none -DENABLE_CMS=none -DENABLE_DCTDECODER=none -DRUN_GPERF_IF_PRESENT=OFF \
    -DENABLE_UNSTABLE_API_ABI_HEADERS=OFF "${off[@]}"
  cmake --build "$src/_build" -j "$jobs" --target pdftotext pdfinfo
  cp "$src/_build/utils/pdftotext.exe" "$src/_build/utils/pdfinfo.exe" "$stage/bin/"
}

build_poppler_data() {
  # The encoding files poppler reads: CMaps and CID-to-Unicode tables (CJK
  # text in fonts without their own Unicode map), name and Unicode maps.
  local src="$work/sources/poppler-data" d
  mkdir -p "$stage/share/poppler"
  for d in cMap cidToUnicode nameToUnicode unicodeMap; do
    cp -r "$src/$d" "$stage/share/poppler/"
  done
}

run() { # <name>: one recipe, logged; the log is shown when it fails
  local t=$SECONDS
  # The recipe runs in a subshell of its own so that its first failing
  # command ends it (set -e holds there, unlike inside a condition).
  ("build_${1//-/_}") >"$work/logs/$1.log" 2>&1 &
  if ! wait $!; then
    echo "windows-deps: $1 failed:" >&2
    tail -n 40 "$work/logs/$1.log" >&2
    touch "$work/failed"
    return 1
  fi
  echo "windows-deps: $1 $((SECONDS - t)) s" >&2
}

run zlib
# Two recipes at a time, the longest first (SQLite's one large source, and
# libidn2's configure, run on one core): while one configures or links on one
# core, the other compiles.
order=(poppler sqlite3 curl libidn2 libwebp libzip icu libarchive re2 googletest libjpeg-turbo fmtlib
       gumbo-parser libdmtx giflib libspng nlohmann-json3 poppler-data)
for name in "${order[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n || true; done
  run "$name" &
done
wait
if [ -e "$work/failed" ]; then
  trap - EXIT
  echo "windows-deps: failed; the build folder is kept: $work" >&2
  exit 1
fi

# The prefix's text files name the folder they were built in.
grep -rlF "$stage" "$stage" | while read -r f; do
  if grep -Iq . "$f"; then sed -i "s|$stage|$prefix|g" "$f"; fi
done
printf '%s\n' "$key_text" >"$stage/key.txt"
mv "$stage" "$prefix"
echo "windows-deps: built in $((SECONDS - started)) s" >&2
echo "$prefix" >&3
