#!/usr/bin/env python3
# Writes a seeded random source-like tree for walk timings: folders of mixed
# depth and fan-out, small files, and a few .gitignore files that bite.
import argparse
import os
import random

EXTS = ["c", "h", "rs", "py", "md", "txt", "json", "js", "ts", "go", "o", "tmp", "log"]


def name(rng, lo=3, hi=12):
    return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz_-") for _ in range(rng.randint(lo, hi)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dest")
    ap.add_argument("--files", type=int, default=500_000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.dest, exist_ok=False)
    with open(os.path.join(args.dest, ".gitignore"), "w") as f:
        f.write("*.o\n*.tmp\nbuild/\n")
    dirs = [""]
    made = 0
    while made < args.files:
        parent = rng.choice(dirs[-200:]) if rng.random() < 0.7 else rng.choice(dirs)
        if parent.count("/") >= 9:
            parent = ""
        d = os.path.join(parent, "build" if rng.random() < 0.01 else name(rng, 2, 10))
        full = os.path.join(args.dest, d)
        if os.path.exists(full):
            continue
        os.makedirs(full)
        dirs.append(d)
        if rng.random() < 0.02:
            with open(os.path.join(full, ".gitignore"), "w") as f:
                f.write(rng.choice(["*.log\n", "!keep.log\n*.log\n", "/gen/\n", "*.json\n!package.json\n"]))
        for _ in range(rng.randint(0, 40)):
            if made >= args.files:
                break
            fn = "%s.%s" % (name(rng), rng.choice(EXTS))
            if rng.random() < 0.03:
                fn = "." + fn
            with open(os.path.join(full, fn), "w") as f:
                f.write(fn)
            made += 1
    print("%d files in %d folders under %s" % (made, len(dirs), args.dest))


if __name__ == "__main__":
    main()
