#!/usr/bin/env bash
# Compiler launcher for test code: runs the rest of the command line with the
# test compiler in place of the project's compiler.
#
#   test-compiler.sh <test compiler> <project compiler> <command...>
#
# The command is what CMake would run (its compiler launcher, e.g. ccache, then
# the project's compiler and its arguments). Options only the project's
# compiler (g++) understands are dropped, and a precompiled header is always
# built afresh: clang's driver picks up an existing "<header>.gch" next to the
# header it includes, so a stale one would be read while its replacement is
# written. Header timestamps are left out of precompiled headers so that the
# compiler cache can hand one to a checkout in another folder, and templates a
# precompiled header uses are instantiated once in it rather than in every unit.
set -euo pipefail
test_compiler=$1
project_compiler=$2
shift 2

args=()
output=""
header=0
previous=""
for arg in "$@"; do
  case "$arg" in
    "$project_compiler") args+=("$test_compiler") ;;
    --param=*) ;;
    *) args+=("$arg") ;;
  esac
  [[ "$previous" == "-o" ]] && output=$arg
  [[ "$previous" == "-x" && "$arg" == "c++-header" ]] && header=1
  previous=$arg
done

if [[ $header -eq 1 ]]; then
  [[ -n "$output" ]] && rm -f -- "$output"
  args+=(-fpch-instantiate-templates)
fi
exec "${args[@]}" -Wno-unknown-warning-option -Xclang -fno-pch-timestamp
