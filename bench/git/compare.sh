#!/usr/bin/env bash
# Times read_all_statuses (the scan's read) beside git status --porcelain on
# the kernel tree with a few hundred changes, in one hyperfine run, and the
# refresh that writes every status into a scanned table; then the server's
# CPU while one file of the kernel tree is written to 10 times a second,
# beside git status -- PATH per write (bench/git/busy_file.py).
# Usage: bench/git/compare.sh   (from anywhere; prints medians and ratios)
# BUSY_SECONDS (default 30) is the length of each busy-file phase.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVRO_BENCH_BUILD:-$repo/build/bench}
tree=$repo/build/bench/linux-git
out=$repo/build/bench/git-results
runs=${RUNS:-20}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >/dev/null
ninja -C "$build" -j4 git_status_bench tavro-lsp >/dev/null
ours=$build/bench/git/git_status_bench
"$repo/bench/git/prepare_linux_repo.sh" "$tree"
mkdir -p "$out"

echo "entries: ours $("$ours" "$tree"), git status --porcelain $(git -C "$tree" status --porcelain | wc -l)" \
  "(untracked folders collapsed), with -uall $(git -C "$tree" status --porcelain -uall | wc -l)"

hyperfine -N --warmup 3 --runs "$runs" --style none --export-json "$out/status.json" \
  "$ours $tree" "git -C $tree status --porcelain" "git -C $tree status --porcelain -uall" >/dev/null
python3 - "$out/status.json" <<'PY'
import json, statistics, sys
res = json.load(open(sys.argv[1]))["results"]
ours = res[0]
print("git status (median wall; mean user+sys):")
for r in res:
    wall = statistics.median(r["times"])
    cpu = r["user"] + r["system"]
    print(f"  {wall * 1000:8.1f} ms  cpu {cpu * 1000:7.1f} ms  {r['command']}")
ow = statistics.median(ours["times"])
oc = ours["user"] + ours["system"]
for r in res[1:]:
    name = r["command"].split(" status ")[1]
    print(f"  ours / {name}: wall {ow / statistics.median(r['times']):.2f}x, cpu {oc / (r['user'] + r['system']):.2f}x")
PY

echo "refresh of a scanned table:"
"$ours" --refresh "$tree" | sed 's/^/  /'

echo "one busy file:"
python3 "$repo/bench/git/busy_file.py" "$build/tavro-lsp" "$("$repo/bench/kernel_tree.sh")" \
  --seconds "${BUSY_SECONDS:-30}" | sed 's/^/  /'
