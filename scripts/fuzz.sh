#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan and UBSan) and runs every
# fuzz target, or only the targets named (and builds only those), for the
# given number of seconds each (default 60), one after
# the other. Each target starts from its committed seeds in
# fuzz/corpus/<name>/ and keeps what it finds in build/fuzz/corpus/<name>/;
# a crash, leak, timeout or out-of-memory stops the script and leaves the
# input under build/fuzz/artifacts/<name>/.
# Usage: scripts/fuzz.sh [seconds] [target...]   (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

build=build/fuzz
# The sanitizer allocator's periodic return of free memory to the system
# (madvise) can stall for over a second on a loaded machine and is then
# reported as a timeout of whatever input was running: it is turned off, and
# memory stays bounded by -rss_limit_mb.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_release_to_os_interval_ms=-1"
if [ "$#" -gt 0 ]; then
  targets=("$@")
  build_targets=()
  for name in "${targets[@]}"; do build_targets+=("fuzz_$name"); done
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do
    name="$(basename "$f" _fuzz.cpp)"
    targets+=("$name")
  done
  build_targets=(kiv_fuzz_targets)
fi

bash scripts/setup-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 3 --target "${build_targets[@]}"

for name in "${targets[@]}"; do
  seeds="fuzz/corpus/$name"
  work="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  mkdir -p "$work" "$artifacts"
  echo "== $name: $seconds s" >&2
  "$build/fuzz/fuzz_$name" "$work" "$seeds" \
    -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" 2>&1 | tee "$build/fuzz-$name.log" | grep -E "^(==|#[0-9]+ *DONE|stat::|SUMMARY|Done)" || true
  if ! grep -q "^Done " "$build/fuzz-$name.log"; then
    echo "fuzz_$name stopped on a fault; see $build/fuzz-$name.log and $artifacts" >&2
    exit 1
  fi
  echo "   corpus: $(find "$work" -type f | wc -l) inputs" >&2
done
