#!/bin/sh
# Times our scan (walk and table build, no binary check) beside fdfind with
# the closest ignore settings, and beside git ls-files on a repository.
# Usage: bench/scan/compare.sh [build-dir]   (run from the repository root)
set -eu

cd "$(dirname "$0")/../.."
BUILD=${1:-${TAVRO_BENCH_BUILD:-build/bench}}
RUNS=${RUNS:-10}
FILES=${FILES:-500000}
SEED=${SEED:-1}
THREADS=4
OUT=$BUILD/scan-results
mkdir -p "$OUT"

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >&2
fi
ninja -C "$BUILD" -j "$THREADS" scan_bench >&2
SCAN=$BUILD/bench/scan/scan_bench

# Trees from the walker bench's seeded generator. The plain copy must lie
# outside every repository (the build folder is inside this one), so it goes
# to the temporary folder; the repository is the one bench/walk times.
TREE=${TMPDIR:-/tmp}/tavro-scan-tree-$FILES-$SEED
REPO=build/bench/walk-tree-500k
[ "$FILES" = 500000 ] && [ "$SEED" = 1 ] || REPO=$BUILD/scan-repo-$FILES-$SEED
if [ ! -d "$TREE" ]; then
  python3 bench/walk/gen_tree.py "$TREE" --files "$FILES" --seed "$SEED" >&2
fi
if [ ! -d "$REPO/.git" ]; then
  rm -rf "$REPO"
  python3 bench/walk/gen_tree.py "$REPO" --files "$FILES" --seed "$SEED" >&2
  (cd "$REPO" && git init -q && git add -A && git -c user.name=b -c user.email=b@example.invalid commit -qm tree) >&2
fi

. bench/scan/fd_flags.sh
FD_OUTSIDE=$(fd_flags "$THREADS" outside)
FD_INSIDE=$(fd_flags "$THREADS" inside)

# run LABEL JSON OURS PEER_NAME PEER_CMD [PEER_NAME PEER_CMD]: medians and ratios.
run() {
  label=$1; json=$2; ours_cmd=$3; shift 3
  if [ $# -eq 2 ]; then
    hyperfine -N -w 2 -r "$RUNS" --export-json "$json" "$ours_cmd" "$2" >&2
  else
    hyperfine -N -w 2 -r "$RUNS" --export-json "$json" "$ours_cmd" "$2" "$4" >&2
  fi
  python3 - "$json" "$label" "$1" "${3:-}" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
label, names = sys.argv[2], [n for n in sys.argv[3:] if n]
ours = results[0]["median"]
for name, r in zip(names, results[1:]):
    print(f"{label}: ours {ours*1000:.1f} ms, {name} {r['median']*1000:.1f} ms, {name}/ours = {r['median']/ours:.2f}")
PY
}

echo "counts (ours / fdfind / git ls-files):"
echo "  /usr/share: $("$SCAN" /usr/share) / $(eval fdfind $FD_OUTSIDE . /usr/share | wc -l)"
echo "  $TREE: $("$SCAN" "$TREE") / $(eval fdfind $FD_OUTSIDE . "$TREE" | wc -l)"
echo "  $REPO: $("$SCAN" "$REPO") / $(fdfind $FD_INSIDE . "$REPO" | wc -l) / $(git -C "$REPO" ls-files --cached --others --exclude-standard | wc -l)"

run "/usr/share" "$OUT/usr-share.json" "$SCAN /usr/share" \
  fdfind "sh -c \"fdfind $FD_OUTSIDE . /usr/share > /dev/null\""
run "generated tree" "$OUT/tree.json" "$SCAN $TREE" \
  fdfind "sh -c \"fdfind $FD_OUTSIDE . $TREE > /dev/null\""
run "generated repository" "$OUT/repo.json" "$SCAN $REPO" \
  fdfind "fdfind $FD_INSIDE . $REPO" \
  "git-ls-files" "git -C $REPO ls-files --cached --others --exclude-standard"
