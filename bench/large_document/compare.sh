#!/usr/bin/env bash
# The server's memory for a huge document at four sizes, each figure beside its
# goal: the peak above idle at most twice the publication's bytes, and after
# didClose within 20 MB of the resident set before didOpen.
# Usage: bench/large_document/compare.sh [MENTIONS ...]  (default 125k 250k 500k 1M)
# ROUNDS (default 4) opens and closes each document that many times in one
# server; TAVRO_BENCH_BUILD names the build folder (default build/bench).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${TAVRO_BENCH_BUILD:-$repo/build/bench}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BENCH=ON >/dev/null
ninja -C "$build" -j4 tavro-lsp document_memory >/dev/null

"$build/bench/large_document/document_memory" "$build/tavro-lsp" "$@" | python3 -c '
import sys
rows = [line.rstrip("\n").split("\t") for line in sys.stdin]
print("  " + "  ".join(f"{h:>12}" for h in rows[0]))
for r in rows[1:]:
    print("  " + "  ".join(f"{v:>12}" for v in r))
ok = True
for r in rows[1:]:
    ratio, after = float(r[6]), float(r[8])
    if ratio > 2.0 or abs(after) > 20.0 / 1.048576:
        ok = False
print("  goal (peak-idle <= 2 x publication, closed-idle within 20 MB):", "met" if ok else "NOT met")
'
