#!/usr/bin/env bash
# Times our walker (bench/walk/walk_count) side by side with fdfind and git
# ls-files on /usr/share and on a generated 500k-file repository, 4 threads.
# Usage: bench/walk/compare.sh [tree-to-add ...]; prints medians and ratios.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVRO_BENCH_BUILD:-$repo/build/bench}
tree=$repo/build/bench/walk-tree-500k
out=$repo/build/bench/walk-results
threads=4

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >/dev/null
ninja -C "$build" -j4 walk_count >/dev/null
ours=$build/bench/walk/walk_count

if [ ! -d "$tree/.git" ]; then
  rm -rf "$tree"
  python3 "$repo/bench/walk/gen_tree.py" --seed 1 --files 500000 "$tree"
  git -C "$tree" init -q
  git -C "$tree" add -A
  git -C "$tree" -c user.name=bench -c user.email=bench@example.com commit -qm tree
fi
mkdir -p "$out"

# name, then commands: ours first, then the peers.
run() {
  local name=$1
  shift
  hyperfine -N --warmup 3 --min-runs 10 --style none --export-json "$out/$name.json" "$@" >/dev/null
  python3 - "$out/$name.json" "$name" <<'PY'
import json, statistics, sys
res = json.load(open(sys.argv[1]))["results"]
base = statistics.median(res[0]["times"])
print(f"\n{sys.argv[2]}")
for r in res:
    m = statistics.median(r["times"])
    print(f"  {m * 1000:8.1f} ms  x{m / base:5.2f}  {r['command']}")
PY
}

count() { "$@" | wc -l; }
echo "file counts (ours / fdfind / git):"
echo "  /usr/share all:     $("$ours" -j$threads --hidden --no-ignore /usr/share) / $(count fdfind -u -t f -j$threads . /usr/share)"
echo "  /usr/share default: $("$ours" -j$threads /usr/share) / $(count fdfind -t f -j$threads . /usr/share)"
echo "  tree, git rules:    $("$ours" -j$threads --hidden "$tree") / $(count fdfind -H -E .git -t f -j$threads . "$tree") / $(count git -C "$tree" ls-files -co --exclude-standard)"
echo "  tree, all:          $("$ours" -j$threads --hidden --no-ignore "$tree") / $(count fdfind -u -E .git -t f -j$threads . "$tree")"
echo "times: median, ratio to the first line (ours)"

run usr-share-all \
  "$ours -j$threads --hidden --no-ignore --no-metadata --print /usr/share" \
  "fdfind -u -t f -j$threads . /usr/share"
run usr-share-default \
  "$ours -j$threads --no-metadata --print /usr/share" \
  "fdfind -t f -j$threads . /usr/share"
run usr-share-stat \
  "$ours -j$threads --print /usr/share" \
  "fdfind -t f -j$threads --size=+0b . /usr/share"
run tree-git-rules \
  "$ours -j$threads --hidden --no-metadata --print $tree" \
  "fdfind -H -E .git -t f -j$threads . $tree" \
  "git -C $tree ls-files" \
  "git -C $tree ls-files --cached --others --exclude-standard"
run tree-git-rules-stat \
  "$ours -j$threads --hidden --print $tree" \
  "fdfind -H -E .git -t f -j$threads --size=+0b . $tree"
run tree-all \
  "$ours -j$threads --hidden --no-ignore --no-metadata --print $tree" \
  "fdfind -u -E .git -t f -j$threads . $tree"
for extra in "$@"; do
  name=extra-$(basename "$extra")
  run "$name" \
    "$ours -j$threads --hidden --no-metadata --print $extra" \
    "fdfind -H -E .git -t f -j$threads . $extra"
done
