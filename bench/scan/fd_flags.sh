# Sourced by the benchmarks that time fdfind beside our scan. fd_flags
# THREADS outside|inside prints fdfind's flags closest to the scan's rules:
# outside a repository the default folders and binary extensions are left
# out; inside one, hidden files are walked and binary ones kept. Patterns
# are quoted for a shell, or for hyperfine's own word splitting.
fd_flags() {
  if [ "$2" = inside ]; then
    echo "-j $1 --type f --hidden --exclude .git"
    return
  fi
  fd_flags_out="-j $1 --type f"
  for dir in node_modules __pycache__ venv .venv target/debug target/release target/rust-analyzer target/criterion \
      bin/Debug bin/Release "'Program Files'" "'Program Files (x86)'" AppData/Local AppData/Roaming; do
    fd_flags_out="$fd_flags_out --exclude $dir"
  done
  for ext in png jpg jpeg gif bmp ico webp tiff tif avif heic heif jxl jp2 j2k psd icns cur cr2 nef dng tga rgbe \
      hdr exr dds ktx ktx2 pvr astc ai webarchive mhtml mp4 avi mov wmv mkv mp3 wav flac ogg m4a aac webm flv mpg \
      mpeg wma opus pcm reapeaks zip tar gz bz2 xz 7z rar zst lz4 lzma cab cpio jsonlz4 deb rpm apk dmg msi iso \
      nupkg whl egg appimage flatpak crx pak exe dll so dylib lib bin elf pdf doc docx xls xlsx ppt pptx db sqlite \
      sqlite3 mdb sqlite-wal sqlite-shm sqlite3-wal sqlite3-shm db-wal db-shm ldb ttf otf woff woff2 eot class pyc \
      pyo wasm dex jar war cmi cmt cmti cmx nib swiftdeps 'swiftdeps~' swiftdoc swiftmodule swiftsourceinfo npy npz \
      h5 hdf5 pt onnx safetensors tfrecord tflite gguf ggml joblib glb blend blp dia bcmap pb parquet arrow suo a o; do
    fd_flags_out="$fd_flags_out --exclude '*.$ext'"
  done
  echo "$fd_flags_out"
}
