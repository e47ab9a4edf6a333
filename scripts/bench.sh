#!/usr/bin/env bash
# Release build of the benchmarks, then runs them. Extra arguments go to the benchmark program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${TARNWICK_BENCH_BUILD:-$top/build/bench}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON
cmake --build "$build" -j "$(nproc)" --target tarnwick_bench
"$build/bench/tarnwick_bench" "$@"
