#!/usr/bin/env bash
# Release build of the libraries and the command-line front end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${TARNWICK_BUILD:-$top/build/release}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"
