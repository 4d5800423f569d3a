#!/bin/sh
# Times our content search beside rg on the Linux kernel tree, without and
# with the bigram index, at the thread count of our search pool.
# Usage: bench/grep/compare.sh [build-dir]   (run from the repository root)
set -eu

cd "$(dirname "$0")/../.."
BUILD=${1:-${TAVRO_BENCH_BUILD:-build/bench}}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
RUNS=${RUNS:-7}
# The search pool has one thread per available processor.
THREADS=$(nproc)
OUT=$BUILD/grep-results
mkdir -p "$OUT"

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >&2
fi
ninja -C "$BUILD" -j 4 grep_bench >&2
GREP=$BUILD/bench/grep/grep_bench

# The kernel tree is a repository of its own, so rg and our walker read the
# same ignore files.
TREE=${TAVRO_GREP_TREE:-$(bench/kernel_tree.sh)}

# mode|text; rg gets -F -s, -F -i or -s to match.
QUERIES="plain|EXPORT_SYMBOL
plain|sched_setattr_nocheck
plain|zqxjkvbw_no_such_text
plain-i|mutex_lock
regex|\w+_lock_irqsave\(
regex|[A-Z]{4}_[0-9]{4}
regex|kmalloc|kzalloc|vmalloc"

set --
while IFS= read -r q; do
  mode=${q%%|*}
  set -- "$@" "$mode:${q#*|}"
done <<EOF2
$QUERIES
EOF2

"$GREP" --runs "$RUNS" "$TREE" "$@" > "$OUT/ours-plain.tsv"
"$GREP" --runs "$RUNS" --index "$TREE" "$@" > "$OUT/ours-index.tsv"

: > "$OUT/rg.tsv"
while IFS= read -r q; do
  mode=${q%%|*}
  text=${q#*|}
  case $mode in
    plain) flags="-F -s" ;;
    plain-i) flags="-F -i" ;;
    *) flags="-s" ;;
  esac
  json=$OUT/rg-$(printf '%s' "$q" | cksum | cut -d' ' -f1).json
  (cd "$TREE" && hyperfine -N -i -w 1 -r "$RUNS" --output=null --export-json "$json" \
    "rg -j $THREADS -n $flags -e '$text' ." >&2)
  lines=$(cd "$TREE" && rg -j "$THREADS" -c $flags -e "$text" . | awk -F: '{ s += $NF } END { print s + 0 }')
  times=$(python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][0]; print(r['median']*1000, (r['user']+r['system'])*1000)" "$json")
  printf '%s\t%s\t%s\t%s\t%s\n' "$mode" "$text" "${times% *}" "$lines" "${times#* }" >> "$OUT/rg.tsv"
done <<EOF2
$QUERIES
EOF2

python3 - "$OUT/ours-plain.tsv" "$OUT/ours-index.tsv" "$OUT/rg.tsv" "$THREADS" <<'PY'
import sys
def rows(path):
    return [line.rstrip("\n").split("\t") for line in open(path) if line.strip()]
plain, index, rg = rows(sys.argv[1]), rows(sys.argv[2]), rows(sys.argv[3])
print(f"content search on the kernel tree, {sys.argv[4]} threads; ratio = rg / ours")
print("wall: median ms of a run; cpu: user + system ms per run (rg: hyperfine's mean)")
print(f"{'mode':8} {'query':24} {'rg':>7} {'ours':>7} {'ratio':>5} {'index':>7} {'ratio':>5} | "
      f"{'rg cpu':>7} {'ours':>7} {'ratio':>5} {'index':>7} {'ratio':>5} | {'lines ours/rg':>13} {'cand.':>6}")
for p, i, r in zip(plain, index, rg):
    rw, pw, iw = float(r[2]), float(p[2]), float(i[2])
    rc, pc, ic = float(r[4]), float(p[6]), float(i[6])
    same = "" if p[3] == r[3] == i[3] else " (counts differ)"
    print(f"{p[0]:8} {p[1][:24]:24} {rw:7.0f} {pw:7.0f} {rw/pw:5.2f} {iw:7.0f} {rw/iw:5.2f} | "
          f"{rc:7.0f} {pc:7.0f} {rc/pc:5.2f} {ic:7.0f} {rc/ic:5.2f} | {p[3]+'/'+r[3]:>13} {i[5]:>6}{same}")
PY
