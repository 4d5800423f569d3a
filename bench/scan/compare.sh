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

# Outside git we leave out the default folders and binary extensions.
FD_OUTSIDE="-j $THREADS --type f"
for dir in node_modules __pycache__ venv .venv target/debug target/release target/rust-analyzer target/criterion \
    bin/Debug bin/Release "'Program Files'" "'Program Files (x86)'" AppData/Local AppData/Roaming; do
  FD_OUTSIDE="$FD_OUTSIDE --exclude $dir"
done
for ext in png jpg jpeg gif bmp ico webp tiff tif avif heic heif jxl jp2 j2k psd icns cur cr2 nef dng tga rgbe \
    hdr exr dds ktx ktx2 pvr astc ai webarchive mhtml mp4 avi mov wmv mkv mp3 wav flac ogg m4a aac webm flv mpg \
    mpeg wma opus pcm reapeaks zip tar gz bz2 xz 7z rar zst lz4 lzma cab cpio jsonlz4 deb rpm apk dmg msi iso \
    nupkg whl egg appimage flatpak crx pak exe dll so dylib lib bin elf pdf doc docx xls xlsx ppt pptx db sqlite \
    sqlite3 mdb sqlite-wal sqlite-shm sqlite3-wal sqlite3-shm db-wal db-shm ldb ttf otf woff woff2 eot class pyc \
    pyo wasm dex jar war cmi cmt cmti cmx nib swiftdeps 'swiftdeps~' swiftdoc swiftmodule swiftsourceinfo npy npz \
    h5 hdf5 pt onnx safetensors tfrecord tflite gguf ggml joblib glb blend blp dia bcmap pb parquet arrow suo a o; do
  FD_OUTSIDE="$FD_OUTSIDE --exclude '*.$ext'"
done
# Inside a repository hidden files are walked and binary files kept.
FD_INSIDE="-j $THREADS --type f --hidden --exclude .git"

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
