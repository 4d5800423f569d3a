#!/usr/bin/env bash
# The Linux kernel tree the benchmarks share: Debian's linux-source-6.1, unpacked
# once under build/bench/ as a one-commit repository of its own. Prints its path.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
tree="$repo/build/bench/linux-source-6.1"
tarball=/usr/src/linux-source-6.1.tar.xz

if [ ! -f "$tree/.git/bench-tree-ready" ]; then
  [ -f "$tarball" ] || "$repo/scripts/install-deps" --bench >&2
  rm -rf "$tree"
  mkdir -p "$repo/build/bench"
  tar -xJf "$tarball" -C "$repo/build/bench" >&2
  # Debian's packaging ends the top .gitignore with rules that ignore the
  # whole tree; without them it reads as the upstream kernel.
  sed -i '/^# Debian packaging/,$d' "$tree/.gitignore"
  # A repository of its own: the tree lies inside this repository's ignored
  # build folder, and every tool then reads the kernel's own ignore files.
  export GIT_CONFIG_NOSYSTEM=1
  git -C "$tree" init -q
  git -C "$tree" add -A
  git -C "$tree" -c user.name=bench -c user.email=bench@example.invalid commit -qm tree
  touch "$tree/.git/bench-tree-ready"
fi
echo "$tree"
