#!/usr/bin/env python3
"""Seeded generator of a large source-like tree for scan benchmarks.

Usage: gen_tree.py OUT_DIR [--files N] [--seed S]
Writes N files in nested folders, with a few hidden files, binary-extension
files, node_modules folders and .gitignore files, so ignore rules have work.
The same seed always gives the same tree.
"""
import argparse
import os
import random

SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "xe", "zu", "bar", "qux", "dor", "fen", "gil"]
TEXT_EXT = ["c", "h", "cc", "rs", "py", "js", "ts", "md", "txt", "json", "toml", "go", "java", "log"]
BINARY_EXT = ["png", "o", "so", "jpg", "zip"]


def name(rng, parts=2):
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, parts + 1)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--files", type=int, default=500_000)
    ap.add_argument("--seed", type=int, default=42)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)

    dirs = [("", 0)]
    made = set([""])
    written = 0
    while written < args.files:
        if rng.random() < 0.07 or len(dirs) < 16:
            parent, depth = dirs[max(0, len(dirs) - 1 - int(rng.expovariate(1 / 40)))]
            if depth >= 9:
                parent, depth = dirs[rng.randrange(len(dirs))]
            kind = rng.random()
            child = "node_modules" if kind < 0.004 else ("." + name(rng) if kind < 0.01 else name(rng))
            rel = os.path.join(parent, child)
            if rel not in made:
                os.makedirs(os.path.join(args.out, rel), exist_ok=True)
                made.add(rel)
                dirs.append((rel, depth + 1))
                if rng.random() < 0.01:
                    with open(os.path.join(args.out, rel, ".gitignore"), "w") as f:
                        f.write("*.log\nbuild/\n!keep.log\n/" + name(rng) + "\n")
            continue
        folder, _ = dirs[max(0, len(dirs) - 1 - int(rng.expovariate(1 / 64)))]
        r = rng.random()
        if r < 0.01:
            fname = "." + name(rng)
        elif r < 0.04:
            fname = name(rng, 3) + "." + rng.choice(BINARY_EXT)
        else:
            fname = name(rng, 3) + "." + rng.choice(TEXT_EXT)
        path = os.path.join(args.out, folder, fname)
        if os.path.exists(path):
            continue
        with open(path, "w") as f:
            f.write("x" * rng.randint(1, 200))
        written += 1
    print(f"{written} files in {len(dirs)} folders under {args.out}")


if __name__ == "__main__":
    main()
