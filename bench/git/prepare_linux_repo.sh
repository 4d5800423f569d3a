#!/usr/bin/env bash
# Makes the git-status bench input once: the kernel tree from Debian's
# linux-source-6.1 as a one-commit repository, then a few hundred changes.
# Usage: bench/git/prepare_linux_repo.sh DIR   (DIR is created when missing)
set -euo pipefail

dir=$1
if [ -d "$dir/.git" ] && [ -f "$dir/.git/bench-ready" ]; then exit 0; fi

# A clone of the shared kernel repository, so its changes stay its own.
source_tree=$("$(dirname "$0")/../kernel_tree.sh")
rm -rf "$dir"
export GIT_CONFIG_NOSYSTEM=1
git clone -q --no-hardlinks "$source_tree" "$dir"
cd "$dir"
# Packed, as a cloned repository is.
git gc -q
# The index now holds racily clean entries; one refresh settles them, so
# neither side re-hashes files on every run.
sleep 1
git update-index -q --refresh || true

# 300 tracked files modified, every 250th of the sorted list.
git ls-files | awk 'NR % 250 == 0' | head -n 300 | while IFS= read -r f; do
  printf '\n/* bench change */\n' >> "$f"
done
# 200 untracked files: half in existing folders, half in new nested folders.
for i in $(seq 1 100); do
  printf 'untracked %d\n' "$i" > "drivers/bench_untracked_$i.c"
done
for i in $(seq 1 100); do
  mkdir -p "bench_new/d$((i % 10))/e$((i % 3))"
  printf 'untracked %d\n' "$i" > "bench_new/d$((i % 10))/e$((i % 3))/file_$i.txt"
done
touch .git/bench-ready
git status --porcelain | wc -l >&2
