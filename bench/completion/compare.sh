#!/usr/bin/env bash
# Completion latency through the real server (build/release/tavro-lsp) beside
# `fzf --filter QUERY | head -50` on the same file list, on seeded 100k- and
# 1M-file trees and on the Linux kernel tree; also the server's RSS.
# Usage: bench/completion/compare.sh [tree ...]  (default: all three)
# QUERIES (200) and SEED (1) pick the typed queries; FZF_EVERY=k times fzf
# on every k-th keystroke only (default 1: all of them).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVRO_BENCH_BUILD:-$repo/build/bench}
release=$repo/build/release
out=$repo/build/bench/completion-results
queries=${QUERIES:-200}
seed=${SEED:-1}
fzf_every=${FZF_EVERY:-1}
# The server matches on 4 threads; fzf gets the same number of processors.
fzf_cpus=0-3

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >/dev/null
ninja -C "$build" -j4 completion_bench list_files >/dev/null
[ -f "$release/build.ninja" ] || cmake -S "$repo" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$release" -j4 tavro-lsp >/dev/null
mkdir -p "$out"

# Seeded trees from the walker bench's generator, outside any repository
# (shared with bench/scan), and the kernel source as a git repository.
generated() {
  local files=$1 tree=${TMPDIR:-/tmp}/tavro-scan-tree-$1-1
  [ -d "$tree" ] || python3 "$repo/bench/walk/gen_tree.py" "$tree" --files "$files" --seed 1 >&2
  echo "$tree"
}
kernel() { "$repo/bench/kernel_tree.sh"; }

if [ $# -eq 0 ]; then
  set -- "100k=$(generated 100000)" "1M=$(generated 1000000)" "kernel=$(kernel)"
fi

for entry in "$@"; do
  name=${entry%%=*}
  tree=${entry#*=}
  [ "$name" = "$entry" ] && name=$(basename "$tree")
  list=$out/$name.files
  "$build/bench/completion/list_files" "$tree" >"$list" 2>/dev/null
  summary=$("$build/bench/completion/completion_bench" "$release/tavro-lsp" "$tree" "$list" "$out/$name.tsv" \
    "$queries" "$seed")
  echo "$name ($tree)"
  echo "$summary" | sed 's/^/  ours: /'
  python3 - "$out/$name.tsv" "$list" "$fzf_every" "$fzf_cpus" <<'PY'
import shlex, statistics, subprocess, sys, time
tsv, listing, every, cpus = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rows = [line.rstrip("\n").split("\t") for line in open(tsv)]
ours = [float(r[1]) for r in rows]
def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]
peer = []
for q, _, _ in rows[::every]:
    cmd = f"taskset -c {cpus} fzf --filter {shlex.quote(q)} < {shlex.quote(listing)} | head -50 > /dev/null"
    t = time.perf_counter()
    subprocess.run(cmd, shell=True, check=False)
    peer.append((time.perf_counter() - t) * 1000)
o50, o99, f50, f99 = pct(ours, .5), pct(ours, .99), pct(peer, .5), pct(peer, .99)
print(f"  fzf --filter | head -50 on {cpus}: {len(peer)} runs, p50 {f50:.2f} ms, p99 {f99:.2f} ms")
print(f"  ratio fzf/ours: p50 x{f50 / o50:.2f}, p99 x{f99 / o99:.2f}")
PY
done
