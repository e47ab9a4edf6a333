#!/usr/bin/env bash
# Builds the libraries and tests with AddressSanitizer and UBSan, then runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${TARNWICK_TEST_BUILD:-$top/build/test}"
jobs=$(nproc)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
