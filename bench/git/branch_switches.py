#!/usr/bin/env python3
# Servers side by side across many branch switches of the 203,000-file
# repository (switch_repo.py): each server has a work tree of its own, and
# both trees switch at the same moment. Prints, after each switch, every
# server's resident set and its time to apply the switch, and at the end the
# resident set after the idle wait beside the goal.
#
# Usage: branch_switches.py SEED_GIT WORK_DIR NAME=SERVER... [--switches N]
#        [--gap S] [--idle S] [--limit S]
#
# Applied: a completion for "marker-" shows the new branch's marker and not
# the old one's, and one for "git:modified" shows no file. The marker is the
# last file a checkout writes, and the switched files read as modified
# between their writes and the index's; so both hold once the table has
# taken every change and the status refresh after the index. The apply time
# runs from the end of `git checkout` to the last moment the two began to
# hold, polling every 0.1 s until --gap seconds after the switch began (more
# when a server has not applied it by then, up to --limit).
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from server_client import Server, rss_mib
import switch_repo

POLL = 0.1
BRANCHES = ["b2", "main"]
PROMPT = "bench-prompt.md"


class Watched:
    def __init__(self, name, binary, tree, home):
        self.name = name
        self.tree = tree
        self.server = Server(binary, home, os.path.join(home, "server.log"))
        self.uri = "file://" + os.path.join(tree, PROMPT)
        self.version = 1
        self.rss = []
        self.apply = []

    def labels(self, query):
        self.version += 1
        self.server.notify("textDocument/didChange", {"textDocument": {"uri": self.uri, "version": self.version},
                                                      "contentChanges": [{"text": "@" + query}]})
        reply = self.server.request("textDocument/completion", {"textDocument": {"uri": self.uri},
                                                                "position": {"line": 0, "character": 1 + len(query)}})
        result = reply.get("result") or {}
        return {item["label"] for item in result.get("items", [])}

    def shows(self, branch):
        markers = self.labels("marker-")
        other = BRANCHES[1 - BRANCHES.index(branch)]
        if switch_repo.MARKERS[branch] not in markers or switch_repo.MARKERS[other] in markers:
            return False
        return not any("/" in label for label in self.labels("git:modified"))


def checkout_all(watched, branch):
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1")
    procs = [subprocess.Popen(["git", "-C", w.tree, "checkout", "-q", branch], env=env) for w in watched]
    if any(p.wait() != 0 for p in procs):
        sys.exit("git checkout failed")
    return time.monotonic()


def switch(watched, branch, gap, limit):
    start = time.monotonic()
    done = checkout_all(watched, branch)
    since = {w.name: None for w in watched}
    while True:
        now = time.monotonic()
        for w in watched:
            if w.shows(branch):
                if since[w.name] is None:
                    since[w.name] = time.monotonic()
            else:
                since[w.name] = None
        waiting = any(since[w.name] is None for w in watched)
        if now - start >= gap and not waiting:
            break
        if now - start >= limit:
            break
        time.sleep(POLL)
    for w in watched:
        w.rss.append(rss_mib(w.server.pid))
        w.apply.append(None if since[w.name] is None else max(0.0, since[w.name] - done))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("seed_git")
    parser.add_argument("work_dir")
    parser.add_argument("servers", nargs="+", help="NAME=BINARY")
    parser.add_argument("--switches", type=int, default=40)
    parser.add_argument("--gap", type=float, default=4.0, help="seconds from one switch to the next, at least")
    parser.add_argument("--idle", type=float, default=10.0)
    parser.add_argument("--limit", type=float, default=120.0, help="longest wait for a switch to be applied")
    args = parser.parse_args()
    args.seed_git = os.path.realpath(args.seed_git)
    args.work_dir = os.path.realpath(args.work_dir)

    switch_repo.make(args.seed_git, 36)
    os.makedirs(args.work_dir, exist_ok=True)
    watched = []
    try:
        for spec in args.servers:
            name, binary = spec.split("=", 1)
            binary = os.path.realpath(binary)
            tree = os.path.join(args.work_dir, name)
            switch_repo.checkout(args.seed_git, tree)
            home = tempfile.mkdtemp(prefix=f"home-{name}-", dir=args.work_dir)
            watched.append(Watched(name, binary, tree, home))
        for w in watched:
            w.server.index(w.tree, PROMPT)
        for w in watched:
            w.server.settle()
        print("indexed: " + ", ".join(f"{w.name} {rss_mib(w.server.pid):.0f} MiB" for w in watched), flush=True)

        for i in range(args.switches):
            branch = BRANCHES[i % 2]
            switch(watched, branch, args.gap, args.limit)
            cells = []
            for w in watched:
                applied = "not applied" if w.apply[-1] is None else f"applied in {w.apply[-1]:.2f} s"
                cells.append(f"{w.name} {w.rss[-1]:6.0f} MiB, {applied}")
            print(f"switch {i + 1:2d} ({branch:4s}): " + "; ".join(cells), flush=True)

        time.sleep(args.idle)
        print(f"after {args.idle:.0f} s idle:", flush=True)
        for w in watched:
            idle = rss_mib(w.server.pid)
            early = max(w.rss[:4])
            times = sorted(t for t in w.apply if t is not None)
            median = times[len(times) // 2] if times else float("nan")
            missed = sum(t is None for t in w.apply)
            verdict = "met" if idle <= 1.5 * early and idle <= 300 else "missed"
            print(f"  {w.name}: {idle:.0f} MiB (peak of switches 1-4 {early:.0f} MiB, goal <= "
                  f"{min(1.5 * early, 300):.0f} MiB: {verdict}); apply median {median:.2f} s, "
                  f"max {times[-1] if times else float('nan'):.2f} s, not applied {missed}", flush=True)
        if len(watched) > 1:
            # Single switches vary by seconds with where a rescan falls; the
            # medians and the totals over all switches are what compare.
            base = watched[0]
            for w in watched[1:]:
                pairs = [(a, b) for a, b in zip(base.apply, w.apply) if a is not None and b is not None]
                if pairs:
                    olds = sorted(a for a, _ in pairs)
                    news = sorted(b for _, b in pairs)
                    mid = len(pairs) // 2
                    print(f"  apply time {w.name}/{base.name} over {len(pairs)} switches: median "
                          f"{news[mid]:.2f}/{olds[mid]:.2f} s = {news[mid] / max(olds[mid], 1e-3):.2f}, total "
                          f"{sum(news):.1f}/{sum(olds):.1f} s = {sum(news) / max(sum(olds), 1e-3):.2f}", flush=True)
        for w in watched:
            w.server.finish()
    finally:
        for w in watched:
            if w.server.proc.poll() is None:
                w.server.proc.kill()
        shutil.rmtree(args.work_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
