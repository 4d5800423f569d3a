#!/usr/bin/env python3
# The server's resident set across branch switches: a workspace indexed, then
# checkouts between two branches that differ in many files, each one followed
# by the watcher's rescan and git refresh. Prints the resident set after each.
#
# Usage: checkout_memory.py SERVER REPO [--switches N] [--differ N]
# REPO is a git work tree with a commit on its current branch; a branch
# "bench-other" that changes --differ files (default 5000) is made once.
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time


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


class Server:
    def __init__(self, binary, home, log_path):
        self.log_path = log_path
        env = {"HOME": home, "TAVRO_HOME": home + "/.tavro", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(log_path, "wb"), env=env)
        self.next_id = 1

    def send(self, message):
        body = json.dumps(message).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

    def read(self):
        length = 0
        while True:
            line = self.proc.stdout.readline()
            if not line:
                sys.exit("the server closed its output; see " + self.log_path)
            line = line.strip()
            if not line:
                break
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        return json.loads(self.proc.stdout.read(length))

    def request(self, method, params):
        rid = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        while True:
            message = self.read()
            if message.get("id") == rid and "method" not in message:
                return message

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def rss_mib(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def cpu_ticks(self):
        with open(f"/proc/{self.proc.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    # Until the server has used no CPU for `quiet` seconds: the rescan, the
    # refresh and the passes after them are over.
    def settle(self, quiet=2.0, limit=600):
        deadline = time.monotonic() + limit
        last, still = self.cpu_ticks(), 0.0
        while still < quiet and time.monotonic() < deadline:
            time.sleep(0.25)
            now = self.cpu_ticks()
            still = still + 0.25 if now == last else 0.0
            last = now

    def log_has(self, text):
        with open(self.log_path, errors="replace") as log:
            return text in log.read()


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
    server.request("initialize", {"processId": None, "rootUri": "file://" + repo, "capabilities": {}})
    server.notify("initialized", {})
    uri = "file://" + repo + "/bench-prompt.md"
    server.notify("textDocument/didOpen",
                  {"textDocument": {"uri": uri, "languageId": "markdown", "version": 1, "text": "@a"}})
    server.request("textDocument/completion",
                   {"textDocument": {"uri": uri}, "position": {"line": 0, "character": 2}})
    deadline = time.monotonic() + 600
    while not server.log_has("SCAN: Walk completed"):
        if time.monotonic() > deadline:
            sys.exit("the scan did not finish; see " + log_path)
        time.sleep(0.1)
    server.settle()
    print(f"indexed: {server.rss_mib():.1f} MiB")
    branches = ["bench-other", base]
    for i in range(args.switches):
        git(repo, "checkout", "-q", branches[i % 2])
        server.settle()
        print(f"after checkout {i + 1} ({branches[i % 2]}): {server.rss_mib():.1f} MiB")
    git(repo, "checkout", "-q", base)
    server.proc.stdin.close()
    server.proc.wait(timeout=60)


if __name__ == "__main__":
    main()
