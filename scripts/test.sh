#!/usr/bin/env bash
# Builds the libraries and tests with AddressSanitizer and UBSan, then runs every test; then
# builds the libFuzzer targets with clang and runs each for a short time from generated seeds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${TARNWICK_TEST_BUILD:-$top/build/test}"
jobs=$(nproc)
# Line tables are all a sanitizer's stack trace needs; full debug information costs about a
# quarter of the compile time and makes the links slower.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTARNWICK_SANITIZE=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# Fuzzing: only the libraries the targets link are built. A crash, a leak or an input that runs
# longer than the timeout (generous: a sanitised scan of the largest spreadsheet block the reader
# takes needs about ten seconds) ends the target with an error, and so the run.
fuzz_build="${TARNWICK_FUZZ_BUILD:-$top/build/fuzz}"
fuzz_seconds="${TARNWICK_FUZZ_SECONDS:-25}"
CXX=clang++-14 cmake -S "$top" -B "$fuzz_build" -G Ninja -DTARNWICK_FUZZ=ON -DTARNWICK_SANITIZE=ON -DTARNWICK_TESTS=OFF
targets=(facade_fuzz markup_fuzz mime_fuzz zip_fuzz)
cmake --build "$fuzz_build" -j "$jobs" --target "${targets[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$top/scripts/make-fuzz-seeds.py" "$work/seeds"
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/crashes"
  echo "fuzz: $target for ${fuzz_seconds} s"
  if ! (cd "$work/$target" && "$fuzz_build/fuzz/$target" -max_total_time="$fuzz_seconds" -timeout=60 -print_final_stats=1 \
          -artifact_prefix="$work/$target/crashes/" corpus "$work/seeds/$target" > log 2>&1); then
    tail -n 60 "$work/$target/log" >&2
    for input in "$work/$target/crashes"/*; do
      [ -f "$input" ] && { echo "fuzz: $target failed on this input (base64):" >&2; base64 "$input" | head -c 20000 >&2; echo >&2; }
    done
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$work/$target/log" || true
done
echo "fuzz: ${#targets[@]} passed, 0 failed"
