#!/usr/bin/env bash
# Makes the git-status bench input once: the kernel tree from Debian's
# linux-source-6.1 as a one-commit repository, then a few hundred changes.
# Usage: bench/git/prepare_linux_repo.sh DIR   (DIR is created when missing)
set -euo pipefail

dir=$1
tarball=/usr/src/linux-source-6.1.tar.xz
if [ -d "$dir/.git" ] && [ -f "$dir/.git/bench-ready" ]; then exit 0; fi

if [ ! -f "$tarball" ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends linux-source-6.1 >/dev/null
fi

rm -rf "$dir"
mkdir -p "$dir"
tar -xf "$tarball" -C "$dir" --strip-components=1
cd "$dir"
# Debian's packaging appends "/*" to the top-level .gitignore; without it
# the tree is ignored as upstream ships it.
sed -i '/^# Debian packaging/,$d' .gitignore
export GIT_CONFIG_NOSYSTEM=1
git init -q
git add -A
git -c user.name=bench -c user.email=bench@example.invalid commit -qm tree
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
