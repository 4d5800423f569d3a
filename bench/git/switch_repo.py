#!/usr/bin/env python3
# The branch-switch benchmark's repository, made once from a seed through
# git fast-import: 200,000 files under tree/NNN/NNN/ and 3,000 under f/ on
# "main", and a branch "b2" that changes 25,000 of them.
#
# Usage: switch_repo.py SEED_GIT [--seed N]   (a bare repository; made when missing)
# b2 modifies 24,999 files and renames zz/marker-main.txt to zz/marker-b2.txt:
# the marker sorts after every other path, so a checkout writes it last and a
# table that shows it has seen the whole switch.
import argparse
import os
import random
import subprocess

TREE_DIRS = (200, 100)  # tree/NNN/NNN/, 10 files in each
FILES_PER_DIR = 10
F_FILES = 3000
CHANGED = 25000
MARKERS = {"main": "zz/marker-main.txt", "b2": "zz/marker-b2.txt"}
READY = "bench-ready"


def main_paths():
    paths = []
    for a in range(TREE_DIRS[0]):
        for b in range(TREE_DIRS[1]):
            paths.extend(f"tree/{a:03d}/{b:03d}/file{c}.txt" for c in range(FILES_PER_DIR))
    paths.extend(f"f/f{i:04d}.txt" for i in range(F_FILES))
    return paths


def content(rng, path, salt=""):
    words = " ".join(f"{rng.getrandbits(32):08x}" for _ in range(6))
    return f"{path}{salt}\n{words}\n".encode()


class FastImport:
    def __init__(self, git_dir):
        self.proc = subprocess.Popen(["git", "--git-dir", git_dir, "fast-import", "--quiet"], stdin=subprocess.PIPE)
        self.out = self.proc.stdin
        self.mark = 0

    def blob(self, data):
        self.mark += 1
        self.out.write(b"blob\nmark :%d\ndata %d\n" % (self.mark, len(data)) + data + b"\n")
        return self.mark

    def commit(self, ref, message, files, parent=None, deletes=()):
        msg = message.encode()
        self.mark += 1
        self.out.write(b"commit %s\nmark :%d\n" % (ref.encode(), self.mark))
        self.out.write(b"committer bench <bench@example.invalid> 1700000000 +0000\n")
        self.out.write(b"data %d\n%s\n" % (len(msg), msg))
        if parent:
            self.out.write(b"from :%d\n" % parent)
        for path in deletes:
            self.out.write(b"D %s\n" % path.encode())
        for path, mark in files:
            self.out.write(b"M 100644 :%d %s\n" % (mark, path.encode()))
        return self.mark

    def close(self):
        self.out.close()
        if self.proc.wait() != 0:
            raise SystemExit("git fast-import failed")


def make(seed_git, seed):
    if os.path.exists(os.path.join(seed_git, READY)):
        return
    subprocess.run(["rm", "-rf", seed_git], check=True)
    subprocess.run(["git", "init", "-q", "--bare", "-b", "main", seed_git], check=True)
    rng = random.Random(seed)
    paths = main_paths()
    imp = FastImport(seed_git)
    files = [(p, imp.blob(content(rng, p))) for p in paths]
    files.append((MARKERS["main"], imp.blob(b"marker\n")))
    main = imp.commit("refs/heads/main", "main", files)
    changed = rng.sample(paths, CHANGED - 1)
    b2 = [(p, imp.blob(content(rng, p, " (b2)"))) for p in sorted(changed)]
    b2.append((MARKERS["b2"], imp.blob(b"marker\n")))
    imp.commit("refs/heads/b2", "b2", b2, parent=main, deletes=[MARKERS["main"]])
    imp.close()
    subprocess.run(["git", "--git-dir", seed_git, "gc", "-q", "--aggressive"], check=True)
    open(os.path.join(seed_git, READY), "w").close()


def checkout(seed_git, tree):
    """A work tree of its own on main, with b2 as a local branch."""
    subprocess.run(["rm", "-rf", tree], check=True)
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1")
    subprocess.run(["git", "clone", "-q", "--local", "--branch", "main", seed_git, tree], check=True, env=env)
    subprocess.run(["git", "-C", tree, "branch", "-q", "b2", "origin/b2"], check=True, env=env)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("seed_git")
    parser.add_argument("--seed", type=int, default=36)
    args = parser.parse_args()
    make(args.seed_git, args.seed)
