#!/usr/bin/env python3
# The server's resident set across branch switches: a workspace indexed, then
# checkouts between two branches that differ in many files, each one followed
# by the watcher's rescan and git refresh. Prints the resident set after each.
#
# Usage: checkout_memory.py SERVER REPO [--switches N] [--differ N]
# REPO is a git work tree with a commit on its current branch; a branch
# "bench-other" that changes --differ files (default 5000) is made once.
import argparse
import os
import subprocess
import tempfile

from server_client import Server, rss_mib


def git(repo, *args, capture=False):
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1")
    cmd = ["git", "-C", repo, "-c", "user.name=bench", "-c", "user.email=bench@example.invalid", *args]
    if capture:
        return subprocess.run(cmd, check=True, env=env, capture_output=True, text=True).stdout
    subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL)


def make_other_branch(repo, differ):
    branches = git(repo, "branch", "--list", "bench-other", capture=True)
    base = git(repo, "rev-parse", "--abbrev-ref", "HEAD", capture=True).strip()
    if branches.strip():
        return base
    files = [f for f in git(repo, "ls-files", capture=True).splitlines()
             if not os.path.islink(os.path.join(repo, f)) and os.path.isfile(os.path.join(repo, f))]
    step = max(1, len(files) // differ)
    chosen = files[::step][:differ]
    git(repo, "checkout", "-q", "-b", "bench-other")
    for f in chosen:
        with open(os.path.join(repo, f), "a") as out:
            out.write("\n/* bench-other */\n")
    git(repo, "commit", "-qam", "bench-other")
    git(repo, "checkout", "-q", base)
    return base


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("repo")
    parser.add_argument("--switches", type=int, default=3)
    parser.add_argument("--differ", type=int, default=5000)
    args = parser.parse_args()
    repo = os.path.realpath(args.repo)
    base = make_other_branch(repo, args.differ)

    home = tempfile.mkdtemp(prefix="tavro-bench-home-")
    log_path = os.path.join(home, "server.log")
    server = Server(args.server, home, log_path)
    server.index(repo, "bench-prompt.md")
    server.settle()
    print(f"indexed: {rss_mib(server.pid):.1f} MiB")
    branches = ["bench-other", base]
    for i in range(args.switches):
        git(repo, "checkout", "-q", branches[i % 2])
        server.settle()
        print(f"after checkout {i + 1} ({branches[i % 2]}): {rss_mib(server.pid):.1f} MiB")
    git(repo, "checkout", "-q", base)
    server.finish()


if __name__ == "__main__":
    main()
