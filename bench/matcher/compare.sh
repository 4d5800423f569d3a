#!/usr/bin/env bash
# Side-by-side run of our filter and `fzf --filter` with hyperfine on two path
# lists: every file under /usr and a seeded list of 1M paths.
#
# Usage: bench/matcher/compare.sh [build-dir]   (default build/bench)
# Env:   RUNS (default 7), THREADS (default 4), FZF_GOMAXPROCS (unset: fzf's default)
#
# Each tool's time on an impossible query is its reading and start-up cost;
# it is subtracted from that tool's times to compare the matching alone.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${TAVRO_BENCH_BUILD:-$root/build/bench}}
runs=${RUNS:-7}
threads=${THREADS:-4}
work=$build/bench/matcher/compare
mkdir -p "$work"

if [[ ! -x $build/bench/matcher/drelm_filter ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >/dev/null
fi
ninja -C "$build" -j4 drelm_filter drelm_gen_paths >/dev/null

ours=$build/bench/matcher/drelm_filter
find /usr -type f 2>/dev/null > "$work/usr.txt" || true
[[ -s $work/seeded_1m.txt ]] || "$build/bench/matcher/drelm_gen_paths" 1000000 42 > "$work/seeded_1m.txt"

queries=(main src config util test index.ts libc share/doc python3 readme makefile include
         compnent confgi pyhton utlis srcmain docs/index lcoale setup.py)
impossible=qjxzqjx

fzf_cmd=(fzf --filter)
fzf_env=""
if [[ -n ${FZF_GOMAXPROCS:-} ]]; then fzf_env="GOMAXPROCS=$FZF_GOMAXPROCS "; fi

for list in usr seeded_1m; do
  in=$work/$list.txt
  if grep -qi "$impossible" "$in"; then echo "impossible query occurs in $list" >&2; exit 1; fi
  echo "== $list: $(wc -l < "$in") paths" >&2
  for q in "${queries[@]}" "$impossible"; do
    hyperfine --style none -i --warmup 1 --runs "$runs" \
      --export-json "$work/$list.$(echo "$q" | tr '/.' '__').json" \
      -n ours "$ours --threads $threads '$q' < '$in' > /dev/null" \
      -n fzf "$fzf_env${fzf_cmd[*]} '$q' < '$in' > /dev/null" >/dev/null
  done
done

python3 - "$work" "$impossible" "${queries[@]}" <<'PY'
import json, math, statistics, sys
work, impossible, queries = sys.argv[1], sys.argv[2], sys.argv[3:]
def medians(list_name, q):
    name = q.replace('/', '_').replace('.', '_')
    with open(f"{work}/{list_name}.{name}.json") as f:
        res = json.load(f)["results"]
    return {r["command"]: statistics.median(r["times"]) for r in res}
for list_name in ("usr", "seeded_1m"):
    base = medians(list_name, impossible)
    print(f"\n{list_name}: impossible query (read + start-up): ours {base['ours']*1e3:.1f} ms, fzf {base['fzf']*1e3:.1f} ms")
    print(f"{'query':<12} {'ours ms':>8} {'fzf ms':>8} {'ours-read':>10} {'fzf-read':>9} {'ratio':>7}")
    ratios, raw_ratios, tot_o, tot_f = [], [], 0.0, 0.0
    for q in queries:
        m = medians(list_name, q)
        o, z = m["ours"] - base["ours"], m["fzf"] - base["fzf"]
        tot_o += max(o, 0.0); tot_f += max(z, 0.0)
        # Below the impossible query's time is noise; no ratio is shown then.
        ratio = z / o if o > 0 and z > 0 else None
        if ratio is not None: ratios.append(ratio)
        raw_ratios.append(m["fzf"] / m["ours"])
        shown = f"{ratio:7.2f}" if ratio is not None else "    n/a"
        print(f"{q:<12} {m['ours']*1e3:8.1f} {m['fzf']*1e3:8.1f} {o*1e3:10.1f} {z*1e3:9.1f} {shown}")
    geo = math.exp(sum(map(math.log, ratios)) / len(ratios)) if ratios else float("nan")
    raw_geo = math.exp(sum(map(math.log, raw_ratios)) / len(raw_ratios))
    print(f"{list_name}: matching time summed over {len(queries)} queries: ours {tot_o*1e3:.1f} ms, fzf {tot_f*1e3:.1f} ms, "
          f"fzf/ours {tot_f/tot_o if tot_o > 0 else float('inf'):.2f}; geometric mean of {len(ratios)} per-query ratios {geo:.2f}; "
          f"whole-command ratio (no subtraction) {raw_geo:.2f}")
PY
