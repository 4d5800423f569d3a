#!/bin/sh
# Times our scan (walk and table build, no binary check) beside fdfind with
# the closest ignore settings, and beside git ls-files on a repository.
# Usage: bench/scan/compare.sh [build-dir]   (run from the repository root)
set -eu

BUILD=${1:-build/bench}
RUNS=${RUNS:-10}
FILES=${FILES:-500000}
SEED=${SEED:-42}
THREADS=4
OUT=$BUILD/scan-results
mkdir -p "$OUT"

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >&2
fi
ninja -C "$BUILD" -j "$THREADS" scan_bench >&2
SCAN=$BUILD/bench/scan/scan_bench

# The plain tree must lie outside every repository (the build folder is inside
# this one), so it goes to the temporary folder; the repository copy stays here.
TREE=${TMPDIR:-/tmp}/tavro-bench-tree-$FILES-$SEED
REPO=$BUILD/repo-$FILES-$SEED
if [ ! -d "$TREE" ]; then
  python3 bench/scan/gen_tree.py "$TREE" --files "$FILES" --seed "$SEED" >&2
fi
if [ ! -d "$REPO/.git" ]; then
  rm -rf "$REPO"
  python3 bench/scan/gen_tree.py "$REPO" --files "$FILES" --seed "$SEED" >&2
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

median() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%.4f" % x["median"] for x in r))' "$1"; }

run() {  # label json command...
  label=$1; json=$2; shift 2
  hyperfine -N -w 2 -r "$RUNS" --export-json "$json" "$@" >&2
  set -- $(median "$json")
  ours=$1; shift
  for other in "$@"; do
    python3 -c "import sys; o,p=float(sys.argv[1]),float(sys.argv[2]); print(f'{sys.argv[3]}: ours {o*1000:.1f} ms, peer {p*1000:.1f} ms, peer/ours = {p/o:.2f}')" "$ours" "$other" "$label"
  done
}

echo "counts:"
for t in /usr/share "$TREE"; do
  echo "  $t: ours $("$SCAN" "$t") / fdfind $(eval fdfind $FD_OUTSIDE . "$t" | wc -l)"
done
echo "  $REPO: ours $("$SCAN" "$REPO") / fdfind $(fdfind $FD_INSIDE . "$REPO" | wc -l) / git ls-files $(git -C "$REPO" ls-files --cached --others --exclude-standard | wc -l)"

run "/usr/share vs fdfind" "$OUT/usr-share.json" "$SCAN /usr/share" "sh -c \"fdfind $FD_OUTSIDE . /usr/share > /dev/null\""
run "generated tree vs fdfind" "$OUT/tree.json" "$SCAN $TREE" "sh -c \"fdfind $FD_OUTSIDE . $TREE > /dev/null\""
run "generated repository vs fdfind, git ls-files" "$OUT/repo.json" "$SCAN $REPO" \
  "sh -c \"fdfind $FD_INSIDE . $REPO > /dev/null\"" \
  "sh -c \"git -C $REPO ls-files --cached --others --exclude-standard > /dev/null\""
