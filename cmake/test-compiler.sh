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
# written. It is built without the compiler cache: clang records the absolute
# paths of the headers in it and checks them whenever it is used, so one taken
# from the cache of a checkout in another folder would point into that
# checkout. Header timestamps are left out (the units that use it stay cached
# in this folder across rebuilds), and templates the precompiled header uses are
# instantiated once in it rather than in every unit.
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
    "$project_compiler")
      # Drop the launcher (the cache) in front of the compiler when this builds
      # a precompiled header; decided once the whole line is seen below.
      args+=("$test_compiler")
      [[ -z "${compiler_index:-}" ]] && compiler_index=$((${#args[@]} - 1))
      ;;
    --param=*) ;;
    *) args+=("$arg") ;;
  esac
  [[ "$previous" == "-o" ]] && output=$arg
  [[ "$previous" == "-x" && "$arg" == "c++-header" ]] && header=1
  previous=$arg
done

if [[ $header -eq 1 ]]; then
  [[ -n "$output" ]] && rm -f -- "$output"
  args=("${args[@]:${compiler_index:-0}}" -fpch-instantiate-templates)
fi
exec "${args[@]}" -Wno-unknown-warning-option -Xclang -fno-pch-timestamp
