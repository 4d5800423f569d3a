#!/usr/bin/env bash
# Two servers side by side across 40 switches between two branches of a
# 203,000-file repository that differ in 25,000 files (branch_switches.py):
# the resident set and the time to apply each switch, then after 10 s idle.
# Usage: bench/git/branch_switches.sh OLD_SERVER [NEW_SERVER]   (NEW: the bench build's tavro-lsp)
# SWITCHES (default 40) and GAP (seconds between switches, default 4) trim it;
# TAVRO_BENCH_BUILD names the build folder (default build/bench).
# The repository is made once from a seed as build/bench/branch-switches/seed.git
# (33 MB); the two work trees (about 0.9 GB each) are made for the run and removed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
old=${1:?usage: branch_switches.sh OLD_SERVER [NEW_SERVER]}
new=${2:-$("$repo/bench/git/build_server.sh")}

data=$repo/build/bench/branch-switches
mkdir -p "$data"
python3 "$repo/bench/git/branch_switches.py" "$data/seed.git" "$data/work" "old=$old" "new=$new" \
  --switches "${SWITCHES:-40}" --gap "${GAP:-4}"
