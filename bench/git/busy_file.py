#!/usr/bin/env python3
# The cost of one busy file: the real server indexes TREE, then one tracked
# file is appended to RATE times a second; the server's CPU seconds per second
# beside `git status --porcelain -- PATH` run once per write.
#
# Usage: busy_file.py SERVER TREE [--file REL] [--seconds S] [--rate R] [--perf DATA]
# The server runs alone first (idle, then busy), git after it, so that the
# index git writes never reaches the server's watcher. The file is restored.
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / TICK


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


class Server:
    def __init__(self, binary, home, log):
        env = {"HOME": home, "TAVRO_HOME": os.path.join(home, ".tavro"), "PATH": os.environ.get("PATH", "/usr/bin")}
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env)
        self.next_id = 1

    def send(self, message):
        body = json.dumps(message).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def request(self, method, params):
        rid = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        while True:
            length = 0
            while True:
                line = self.proc.stdout.readline()
                if not line:
                    sys.exit("busy_file: the server closed its output")
                line = line.strip()
                if not line:
                    break
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            reply = json.loads(self.proc.stdout.read(length))
            if reply.get("id") == rid and "method" not in reply:
                return reply

    def finish(self):
        self.request("shutdown", None)
        self.notify("exit", None)
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def wait_quiet(pid, log_path, deadline_s=600):
    """Until the scan has committed and the server used no CPU for a second."""
    start = time.monotonic()
    while "SCAN: Walk completed" not in open(log_path, errors="replace").read():
        if time.monotonic() - start > deadline_s:
            sys.exit(f"busy_file: the scan did not finish; see {log_path}")
        time.sleep(0.05)
    last, quiet = cpu_seconds(pid), 0
    while quiet < 10 and time.monotonic() - start < deadline_s:
        time.sleep(0.1)
        now = cpu_seconds(pid)
        quiet = quiet + 1 if now == last else 0
        last = now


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
        with open(log_path, "w") as log:
            server = Server(args.server, home, log)
            server.request("initialize", {"processId": None, "rootUri": "file://" + tree, "capabilities": {}})
            server.notify("initialized", {})
            uri = "file://" + tree + "/busy-file-prompt.md"
            server.notify("textDocument/didOpen",
                          {"textDocument": {"uri": uri, "languageId": "markdown", "version": 1, "text": "@a"}})
            # The first file mention builds the folder's index.
            server.request("textDocument/completion",
                           {"textDocument": {"uri": uri}, "position": {"line": 0, "character": 2}})
            pid = server.proc.pid
            wait_quiet(pid, log_path)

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
