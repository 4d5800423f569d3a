#!/usr/bin/env bash
# The main road at scale in one run, each figure beside its goal: completion over
# LSP with fzf, query shapes, table bytes, the 1M picker and the scan with fdfind.
#
# Usage: bench/road/compare.sh            (from anywhere; builds what it needs)
# QUERIES (default 200) completions per tree, FZF_EVERY (default 1) times fzf on
# every k-th keystroke, RUNS (default 5) hyperfine runs of each scan, SKIP (space
# separated: completion ranking store picker scan) leaves sections out.
# TAVRO_BENCH_BUILD names the build folder (default build/bench).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVRO_BENCH_BUILD:-$repo/build/bench}
queries=${QUERIES:-200}
fzf_every=${FZF_EVERY:-1}
runs=${RUNS:-5}
skip=" ${SKIP:-} "
out=$build/road-results
# The background pool (scans) has half the processors above 5, else 2; the
# matcher of a completion uses 4. Peers get the same counts.
cpus=$(nproc)
scan_threads=$(( cpus > 5 ? cpus / 2 : 2 ))
match_cpus=0-3

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >/dev/null
ninja -C "$build" -j4 tavro-lsp completion_bench list_files ranking_bench path_store_memory picker_timeline \
  scan_bench >/dev/null
mkdir -p "$out"
wants() { [[ "$skip" != *" $1 "* ]]; }

generated() {
  local files=$1 tree=${TMPDIR:-/tmp}/tavro-scan-tree-$1-1
  [ -d "$tree" ] || python3 "$repo/bench/walk/gen_tree.py" "$tree" --files "$files" --seed 1 >&2
  echo "$tree"
}
kernel() { "$repo/bench/kernel_tree.sh"; }
t100k=$(generated 100000)
t1m=$(generated 1000000)

# The scan's peer flags, shared with bench/scan/compare.sh; hyperfine -N
# splits them as a shell would.
. "$repo/bench/scan/fd_flags.sh"
fd_outside=$(fd_flags "$scan_threads" outside)
fd_inside=$(fd_flags "$scan_threads" inside)

echo "== road: $(uptime | sed 's/.*load/load/'), $cpus processors"

if wants completion; then
  echo "-- completion over LSP, request to reply (goals: 100k p50 <= 10 ms, p99 <= 30 ms; 1M p50 <= 60 ms,"
  echo "   p99 <= 150 ms; fzf/ours >= 3 at p50; peak RSS at 1M <= 150 MB)"
  for entry in "100k=$t100k" "1M=$t1m"; do
    name=${entry%%=*}
    tree=${entry#*=}
    list=$out/$name.files
    "$build/bench/completion/list_files" "$tree" >"$list" 2>/dev/null
    echo "$name:"
    "$build/bench/completion/completion_bench" "$build/tavro-lsp" "$tree" "$list" "$out/$name.tsv" "$queries" 1 |
      sed 's/^/  ours: /'
    python3 - "$out/$name.tsv" "$list" "$fzf_every" "$match_cpus" <<'PY'
import shlex, subprocess, sys, time
tsv, listing, every, cpus = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rows = [line.rstrip("\n").split("\t") for line in open(tsv)]
def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]
ours, peer = [], []
# Each timed fzf run is paired with our time for the same keystroke.
for q, ms, _ in rows[::every]:
    cmd = f"taskset -c {cpus} fzf --filter {shlex.quote(q)} < {shlex.quote(listing)} | head -50 > /dev/null"
    t = time.perf_counter()
    subprocess.run(cmd, shell=True, check=False)
    peer.append((time.perf_counter() - t) * 1000)
    ours.append(float(ms))
o50, o99, f50, f99 = pct(ours, .5), pct(ours, .99), pct(peer, .5), pct(peer, .99)
print(f"  fzf --filter | head -50 on cpus {cpus}: {len(peer)} runs, p50 {f50:.2f} ms, p99 {f99:.2f} ms")
print(f"  ratio fzf/ours: p50 x{f50 / o50:.2f}, p99 x{f99 / o99:.2f}")
PY
  done
fi

if wants ranking; then
  echo "-- scoring pass per query shape, 100k and 1M seeded paths (goal: growth <= 10x, linear), in the order a scan"
  echo "   lays out its table and, for comparison, in the generator's random order"
  "$build/bench/ranking/ranking_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_format=json 2>/dev/null >"$out/ranking.json"
  python3 - "$out/ranking.json" <<'PY'
import json, sys
rows = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    # BM_Shape/files:N/random:R/real_time
    parts = b["run_name"].split("/")
    name, size, random = parts[0][3:], int(parts[1].split(":")[1]), parts[2].endswith(":1")
    rows.setdefault(name, {})[(size, random)] = b["real_time"]
print(f"  {'':<22}{'scan order':>30}{'random order':>30}")
print(f"  {'shape':<22}" + f"{'100k ms':>10}{'1M ms':>10}{'growth':>10}" * 2)
for name, t in rows.items():
    line = f"  {name:<22}"
    for random in (False, True):
        small, large = t.get((100000, random)), t.get((1000000, random))
        if small and large:
            line += f"{small:>10.2f}{large:>10.2f}{large / small:>9.1f}x"
    print(line)
PY
fi

if wants store; then
  echo "-- the table at rest, 1M seeded paths (goal: <= 100 B per file), and the scan's peak on the 1M tree"
  "$build/bench/path_store/path_store_memory" 1000000 | grep -E "bytes per file \(" | sed 's/^/  /'
  # The walk and table build alone, as the picker's scan runs them.
  /usr/bin/time -f "%M" -o "$out/scan-peak.txt" "$build/bench/scan/scan_bench" "$t1m" >"$out/scan-peak-count.txt"
  python3 - "$out/scan-peak.txt" "$out/scan-peak-count.txt" <<'PY'
import sys
kib = int(open(sys.argv[1]).read().split()[-1])
files = int(open(sys.argv[2]).read().split()[0])
print(f"  scan of {files} files: peak RSS {kib / 1024:.1f} MiB, {kib * 1024 / files:.0f} B per file")
PY
fi

if wants picker; then
  echo "-- the 1M picker as the server builds it (goal: searchable within 1.2x of fdfind at $scan_threads threads)"
  picker=$("$build/bench/road/picker_timeline" "$t1m")
  echo "  ours: $picker"
  hyperfine -N -w 1 -r "$runs" --export-json "$out/picker-fd.json" \
    "fdfind $fd_outside --follow . $t1m" >/dev/null 2>&1 || true
  python3 - "$out/picker-fd.json" "$picker" <<'PY'
import json, re, sys
fd = json.load(open(sys.argv[1]))["results"][0]["median"] * 1000
searchable = float(re.search(r"searchable (\d+) ms", sys.argv[2]).group(1))
print(f"  fdfind (median): {fd:.0f} ms; searchable/fdfind = {searchable / fd:.2f}")
PY
fi

if wants scan; then
  echo "-- the scan, walk and table build (goal: fdfind/ours >= 1.0 at $scan_threads threads)"
  for entry in "kernel=$(kernel)=inside" "500k=$(generated 500000)=outside" "1M=$t1m=outside"; do
    IFS== read -r name tree where <<<"$entry"
    flags=$fd_outside
    [ "$where" = inside ] && flags=$fd_inside
    hyperfine -N -w 1 -r "$runs" --export-json "$out/scan-$name.json" \
      "$build/bench/scan/scan_bench $tree" "fdfind $flags . $tree" >/dev/null 2>&1
    python3 - "$out/scan-$name.json" "$name" <<'PY'
import json, sys
ours, fd = (r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"])
print(f"  {sys.argv[2]}: ours {ours:.0f} ms, fdfind {fd:.0f} ms, fdfind/ours = {fd / ours:.2f}")
PY
  done
fi
