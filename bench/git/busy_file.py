#!/usr/bin/env python3
# The cost of one busy file: the real server indexes TREE, then one tracked
# file is appended to RATE times a second; the server's CPU seconds per second
# beside `git status --porcelain -- PATH` run once per write.
#
# Usage: busy_file.py SERVER TREE [--file REL] [--seconds S] [--rate R] [--perf DATA]
# The server runs alone first (idle, then busy), git after it, so that the
# index git writes never reaches the server's watcher. The file is restored.
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

from server_client import Server, cpu_seconds


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def paced(seconds, rate, action):
    """Runs action rate times a second for the given seconds, on a fixed clock."""
    period = 1.0 / rate
    start = time.monotonic()
    for i in range(int(seconds * rate)):
        delay = start + i * period - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        action(i)
    remaining = start + seconds - time.monotonic()
    if remaining > 0:
        time.sleep(remaining)
    return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("server")
    ap.add_argument("tree")
    ap.add_argument("--file", default="kernel/sched/core.c")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--rate", type=float, default=10)
    ap.add_argument("--perf", metavar="DATA", help="record the busy phase with perf into DATA")
    args = ap.parse_args()
    tree = os.path.realpath(args.tree)
    target = os.path.join(tree, args.file)
    if subprocess.run(["git", "-C", tree, "ls-files", "--error-unmatch", args.file], capture_output=True).returncode:
        sys.exit(f"busy_file: {args.file} is not tracked in {tree}")
    # Racily clean index entries would be hashed again on every status read.
    subprocess.run(["git", "-C", tree, "update-index", "-q", "--refresh"], capture_output=True)

    def append(i):
        with open(target, "a") as f:
            f.write(f"/* busy {i} */\n")

    home = tempfile.mkdtemp(prefix="tavro-busy-home-")
    log_path = os.path.join(home, "server.log")
    try:
        server = Server(args.server, home, log_path)
        # The first file mention builds the folder's index.
        server.index(tree, "busy-file-prompt.md")
        server.settle(quiet=1.0, step=0.1)
        pid = server.pid

        before = cpu_seconds(pid)
        idle_wall = paced(args.seconds, args.rate, lambda i: None)
        idle = (cpu_seconds(pid) - before) / idle_wall

        perf = None
        if args.perf:
            perf = subprocess.Popen(["perf", "record", "-q", "--call-graph", "dwarf", "-p", str(pid), "-o", args.perf],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        before = cpu_seconds(pid)
        busy_wall = paced(args.seconds, args.rate, append)
        # The last write's batch and its status query, then quiet again.
        time.sleep(1)
        if perf:
            perf.send_signal(2)
            perf.wait()
        busy = (cpu_seconds(pid) - before) / busy_wall
        server.finish()

        subprocess.run(["git", "-C", tree, "checkout", "-q", "--", args.file], check=True)
        subprocess.run(["git", "-C", tree, "update-index", "-q", "--refresh"], capture_output=True)

        def git_status(i):
            append(i)
            subprocess.run(["git", "-C", tree, "status", "--porcelain", "--", args.file], stdout=subprocess.DEVNULL,
                           check=True)

        before = children_cpu()
        peer_wall = paced(args.seconds, args.rate, git_status)
        peer = (children_cpu() - before) / peer_wall
    finally:
        subprocess.run(["git", "-C", tree, "checkout", "-q", "--", args.file])
    writes = int(args.seconds * args.rate)
    ours_per_write = busy * busy_wall / writes
    above_idle = (busy - idle) * busy_wall / writes
    git_per_write = peer * peer_wall / writes
    print(f"{args.file} appended {args.rate:g}/s for {args.seconds:g} s ({writes} writes), tree {tree}")
    print(f"  server idle: {idle * 100:.2f} % of one core")
    print(f"  server busy: {busy * 100:.2f} % of one core; {ours_per_write * 1000:.1f} ms CPU per write "
          f"({above_idle * 1000:.1f} ms above idle)   (goal: under 5 %)")
    # git cannot keep up with the rate when one status costs more than the
    # time between writes; its demand at the rate is what it would take.
    print(f"  git status --porcelain -- PATH per write: {git_per_write * 1000:.1f} ms CPU per write, "
          f"{git_per_write * args.rate * 100:.0f} % of one core at {args.rate:g}/s "
          f"(it kept up {writes / peer_wall:.1f} writes/s)")
    print(f"  server / git, CPU per write: {ours_per_write / git_per_write:.3f}x")
    load = open("/proc/loadavg").read().split()[:3]
    print(f"  host load average {' '.join(load)} on {os.cpu_count()} processors; server log {log_path}")


if __name__ == "__main__":
    main()
