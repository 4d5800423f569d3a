#!/bin/sh
# Content index on the Linux kernel tree (Debian's linux-source-6.1): build
# time and memory, and the candidate share of real queries. There is no
# peer for the index itself; the matching share is checked in-process.
# Usage: bench/bigram/compare.sh [build-dir]   (run from the repository root)
set -eu

cd "$(dirname "$0")/../.."
BUILD=${1:-${TAVRO_BENCH_BUILD:-build/bench}}
RUNS=${RUNS:-5}
TREE=$(bench/kernel_tree.sh)
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >&2
fi
ninja -C "$BUILD" -j 4 bigram_bench >&2
"$BUILD/bench/bigram/bigram_bench" --runs "$RUNS" "$TREE"
