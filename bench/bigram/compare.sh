#!/bin/sh
# Content index on the Linux kernel tree (Debian's linux-source-6.1): build
# time and memory, and the candidate share of real queries. There is no
# peer for the index itself; the matching share is checked in-process.
# Usage: bench/bigram/compare.sh [build-dir]   (run from the repository root)
set -eu

cd "$(dirname "$0")/../.."
BUILD=${1:-${TAVRO_BENCH_BUILD:-build/bench}}
RUNS=${RUNS:-5}
TREE=build/bench/linux-source-6.1
TARBALL=/usr/src/linux-source-6.1.tar.xz

if [ ! -d "$TREE" ]; then
  [ -f "$TARBALL" ] || { echo "install linux-source-6.1 for $TARBALL" >&2; exit 1; }
  mkdir -p build/bench
  tar -C build/bench -xf "$TARBALL"
fi
# The tree lies inside this repository's ignored build folder; a repository
# of its own makes the walk see it, with the kernel's own ignore files.
# Debian's copy ends its top .gitignore with "/*" and "!/debian/" for its
# packaging; without them the tree walks like the upstream kernel.
if [ ! -d "$TREE/.git" ]; then
  sed -i -e '/^\/\*$/d' -e '/^!\/debian\/$/d' "$TREE/.gitignore"
  git -C "$TREE" init -q
fi
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >&2
fi
ninja -C "$BUILD" -j 4 bigram_bench >&2
"$BUILD/bench/bigram/bigram_bench" --runs "$RUNS" "$TREE"
