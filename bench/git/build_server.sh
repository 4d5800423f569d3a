#!/usr/bin/env bash
# Builds the bench build's tavro-lsp (Release, TAVRO_BENCH=ON) and prints its
# path, for the git benchmarks that run the real server.
# TAVRO_BENCH_BUILD names the build folder (default build/bench).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVRO_BENCH_BUILD:-$repo/build/bench}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >/dev/null
ninja -C "$build" -j4 tavro-lsp >/dev/null
echo "$build/tavro-lsp"
