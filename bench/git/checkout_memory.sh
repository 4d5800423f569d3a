#!/usr/bin/env bash
# The server's resident set across three checkouts between two branches of
# the kernel tree that differ in 5,000 files (see checkout_memory.py).
# Usage: bench/git/checkout_memory.sh [SERVER]   (default: the bench build's tavro-lsp)
# TAVRO_BENCH_BUILD names the build folder (default build/bench).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
server=${1:-$("$repo/bench/git/build_server.sh")}

# A clone of the shared kernel repository, so that its branches stay its own.
tree=$repo/build/bench/checkout-memory
if [ ! -f "$tree/.git/bench-ready" ]; then
  source_tree=$("$repo/bench/kernel_tree.sh")
  rm -rf "$tree"
  GIT_CONFIG_NOSYSTEM=1 git clone -q --no-hardlinks "$source_tree" "$tree"
  touch "$tree/.git/bench-ready"
fi
python3 "$repo/bench/git/checkout_memory.py" "$server" "$tree" --switches 3 --differ 5000
