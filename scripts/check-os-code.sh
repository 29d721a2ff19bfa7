#!/usr/bin/env bash
# Fails when operating-system code appears in src/ outside the platform
# layer: an #if on the system (_WIN32, __linux__, __unix__, __APPLE__, ...),
# an operating system's header (unistd.h, sys/*.h, fcntl.h, windows.h, ...)
# or the C library's environment block. Such code belongs in src/platform or
# src/common/{posix,windows}, behind an interface with one file per system
# chosen by the build (ARCHITECTURE.md, "Platform layer"). Standard C and
# C++ headers and tests of processor features (__SSE2__) are not system code.
# It also fails on a folder listing through the standard library's iterators
# anywhere in src/ (they are not long-path safe on Windows), and on a
# recursive deletion outside the one folder removal (in the C++ sources) or
# the editor package's own folder deletion (in its C# sources), a call broken
# over lines included.
# Usage: scripts/check-os-code.sh   (from anywhere; prints each finding)
set -euo pipefail
cd "$(dirname "$0")/.."

# Files that still hold system code, each with the work that removes it
# (none now).
allowed=()

macros='_WIN32|_WIN64|WIN32|__WIN32__|__MINGW32__|__MINGW64__|_MSC_VER|__CYGWIN__'
macros+='|__linux__|__linux|linux|__gnu_linux__|__GLIBC__|__unix__|__unix|unix|_POSIX_VERSION'
macros+='|__APPLE__|__MACH__|__FreeBSD__|__NetBSD__|__OpenBSD__|__DragonFly__|__sun|__ANDROID__'
if_pattern="^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif|elifdef|elifndef)[^A-Za-z0-9_](.*[^A-Za-z0-9_])?($macros)([^A-Za-z0-9_]|$)"

posix_headers='unistd|fcntl|dirent|poll|spawn|pthread|dlfcn|pwd|grp|netdb|termios|sched|ftw|fts|fnmatch'
posix_headers+='|glob|langinfo|syslog|semaphore|aio|mqueue|utime|malloc|libproc'
windows_headers='windows|win[a-z0-9]*|ws2[a-z0-9]*|io|direct|process|share|conio|tlhelp32|psapi|processthreadsapi'
windows_headers+='|bcrypt|ncrypt|ntstatus|aclapi|sddl|userenv|pdh|pdhmsg|shellapi|shlobj|shlwapi|knownfolders'
windows_headers+='|objbase|combaseapi|softpub|mscat|dxgi[a-z0-9_]*|d3d[a-z0-9_]*|lm[a-z]*|sysinfoapi'
header_pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"](($posix_headers|$windows_headers)\\.h|(sys|netinet|arpa|linux|asm|mach|mach-o)/[^>\"]*)[>\"]"

# The C library's own environment block (the ANSI code page on Windows).
environ_pattern='^[[:space:]]*extern[[:space:]]+char[[:space:]]*\*[[:space:]]*\*[[:space:]]*environ[[:space:]]*;'

findings=$(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' --include='*.inc' \
  -e "$if_pattern" -e "$header_pattern" -e "$environ_pattern" src |
  grep -vE '^src/(platform|common/posix|common/windows)/' || true)
for file in "${allowed[@]}"; do
  findings=$(grep -vF "$file:" <<<"$findings" || true)
done

status=0
if [[ -n "$findings" ]]; then
  echo "System code outside src/platform and src/common/{posix,windows}:" >&2
  echo "$findings" >&2
  echo "Move it behind a platform interface (one file per system, chosen by the build)." >&2
  status=1
fi

# Folder listings go through the file layer (common::list_directory,
# common::walk_directory). The standard library's folder iterators open
# folders through the C runtime on Windows, which cuts the search pattern at
# MAX_PATH: past it a folder lists the working folder's entries instead of its
# own, and nothing reports a failure.
listings=$(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' --include='*.inc' \
  -e '(recursive_)?directory_iterator' src || true)
if [[ -n "$listings" ]]; then
  echo "Folder listing outside the file layer:" >&2
  echo "$listings" >&2
  echo "List folders with common::list_directory or common::walk_directory (common/file_io.hpp)." >&2
  status=1
fi

# Every recursive deletion goes through the one folder removal
# (common/folder_removal.hpp), which never follows a link and never crosses
# into another mount. std::filesystem::remove_all does both, and the file
# layer's remove_directory_contents and remove_child_directory_tree are the
# door's own steps. The C# editor package deletes folder trees through its
# own FolderTree.Delete, which removes a link as the link: a recursive
# Directory.Delete(path, true) (or DirectoryInfo.Delete(true)) may enter one.
# A call may be broken over lines, so each file that names one is read whole
# and every match reported at the line where it starts.
removal_files=$(grep -rlE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' --include='*.inc' \
  --include='*.cs' -e 'remove_all|remove_directory_contents|remove_child_directory_tree|Delete' src || true)
removals=""
if [[ -n "$removal_files" ]]; then
  # shellcheck disable=SC2016
  removals=$(perl -e '
    my $cpp = qr/(?<![A-Za-z0-9_])(?:remove_all|remove_directory_contents|remove_child_directory_tree)\s*\(/;
    my $cs = qr/(?<![A-Za-z0-9_])Directory\s*\.\s*Delete\s*\([^;]*?,\s*(?:recursive\s*:\s*)?true\s*\)|\.\s*Delete\s*\(\s*(?:recursive\s*:\s*)?true\s*\)/;
    for my $file (@ARGV) {
      next if $file =~ m{^src/common/(?:folder_removal\.cpp|file_io\.hpp|posix/file_io_posix\.cpp|windows/file_io_windows\.cpp)$};
      open(my $in, "<", $file) or next;
      local $/;
      my $text = <$in>;
      close($in);
      my $pattern = $file =~ /\.cs$/ ? $cs : $cpp;
      while ($text =~ /$pattern/g) {
        my $start = $-[0];
        my $line_start = rindex($text, "\n", $start) + 1;
        my $line_end = index($text, "\n", $start);
        $line_end = length($text) if $line_end < 0;
        my $line = substr($text, $line_start, $line_end - $line_start);
        # Comment lines that name them are no calls.
        next if $line =~ m{^\s*//};
        my $number = (substr($text, 0, $start) =~ tr/\n//) + 1;
        print "$file:$number:$line\n";
      }
    }' $removal_files)
fi
if [[ -n "$removals" ]]; then
  echo "Recursive deletion outside the folder removal:" >&2
  echo "$removals" >&2
  echo "Remove folder trees with common::remove_directory_tree_robust or common::remove_child_tree_robust" \
    "(common/folder_removal.hpp), and in the editor package with FolderTree.Delete." >&2
  status=1
fi

if [[ $status -ne 0 ]]; then exit 1; fi
echo "check-os-code: no system code outside the platform layer, every folder listing through the file layer," \
  "every recursive deletion through the folder removal"
