#!/usr/bin/env bash
# Side-by-side run of our line counter and `rg -F -c -j1` on 8 MiB of C
# headers, for 1, 5 and 50 patterns, with and without case folding.
#
# Usage: bench/aho_corasick/compare.sh [build-dir]   (default build/bench)
# Env:   RUNS (default 15)
# Both map the file and count the lines that hold a pattern; the counts must
# agree before a time is taken. Ratios are rg's median over ours.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${TAVRO_BENCH_BUILD:-$root/build/bench}}
runs=${RUNS:-15}
work=$build/bench/aho_corasick/compare
mkdir -p "$work"

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >/dev/null
fi
ninja -C "$build" -j4 ac_count ac_bench >/dev/null
ours=$build/bench/aho_corasick/ac_count

corpus=$work/corpus.txt
if [[ ! -s $corpus ]]; then
  find /usr/include -name '*.h' -print0 | LC_ALL=C sort -z | xargs -0 cat 2>/dev/null | head -c 8388608 > "$corpus" || true
fi
echo "corpus: $(wc -c < "$corpus") bytes, $(wc -l < "$corpus") lines" >&2

# Must match the sets of bench/aho_corasick/patterns.h.
one="unsigned"
five="unsigned return struct define extern"
fifty="static inline const void char long short double float typedef enum union sizeof while switch break
continue goto default volatile register signed bool true false nullptr template typename class public
private protected virtual operator namespace include ifdef endif pragma NULL size_t uint32_t errno buffer
length pthread socket mutex assert __attribute__"
none="zqxjkv"

names=()
run() {  # name, fold flag or "", patterns...
  local name=$1 fold=$2
  shift 2
  local rg_args=(-j1 -F -c)
  [[ -n $fold ]] && rg_args+=(-i)
  for p in "$@"; do rg_args+=(-e "$p"); done
  local ours_cmd=("$ours" ${fold:+-i} "$corpus" "$@")
  local a b
  a=$("${ours_cmd[@]}")
  b=$(rg "${rg_args[@]}" "$corpus" || echo 0)
  if [[ $a != "$b" ]]; then echo "$name: ours counts $a lines, rg $b" >&2; exit 1; fi
  hyperfine -N -i --style none --warmup 2 --runs "$runs" --export-json "$work/$name.json" \
    -n ours "${ours_cmd[*]}" -n rg "rg ${rg_args[*]} $corpus" >/dev/null
  names+=("$name:$a")
}

run one "" $one
run one-i 1 $one
run five "" $five
run five-i 1 $five
run fifty "" $fifty
run fifty-i 1 $fifty
run none "" $none

python3 - "$work" "${names[@]}" <<'PY'
import json, statistics, sys
work, runs = sys.argv[1], sys.argv[2:]
print(f"{'set':<9} {'lines':>7} {'ours ms':>8} {'rg ms':>8} {'rg/ours':>8}")
for entry in runs:
    name, lines = entry.split(":")
    with open(f"{work}/{name}.json") as f:
        res = {r["command"]: statistics.median(r["times"]) for r in json.load(f)["results"]}
    o, r = res["ours"], res["rg"]
    print(f"{name:<9} {lines:>7} {o*1e3:8.2f} {r*1e3:8.2f} {r/o:8.2f}")
PY
