#!/usr/bin/env bash
# Creation-to-search latency of the background watcher, median over 100
# creations, on a generated tree outside git and on the same tree as a
# repository. There is no peer; the goal is a median of at most 100 ms.
# Usage: bench/watcher/compare.sh   (from anywhere)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVRO_BENCH_BUILD:-$repo/build/bench}
files=${FILES:-100000}
creations=${CREATIONS:-100}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >/dev/null
ninja -C "$build" -j4 watch_latency_bench >/dev/null
ours=$build/bench/watcher/watch_latency_bench

# Outside every repository (the build folder lies inside this one).
plain=${TMPDIR:-/tmp}/tavro-watch-tree-$files
git_tree=$build/watch-repo-$files
[ -d "$plain" ] || python3 "$repo/bench/walk/gen_tree.py" "$plain" --files "$files" --seed 1 >&2
if [ ! -d "$git_tree/.git" ]; then
  rm -rf "$git_tree"
  python3 "$repo/bench/walk/gen_tree.py" "$git_tree" --files "$files" --seed 1 >&2
  (cd "$git_tree" && git init -q && git add -A && git -c user.name=b -c user.email=b@example.invalid commit -qm tree) >&2
fi

"$ours" "$plain" "$creations"
"$ours" "$git_tree" "$creations"
