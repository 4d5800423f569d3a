# The real server over pipes for the git benchmarks: LSP framing, a workspace
# indexed through its first file mention, and the server's CPU and resident
# set read from /proc.
import json
import os
import subprocess
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / TICK


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Server:
    def __init__(self, binary, home, log_path):
        self.log_path = log_path
        env = {"HOME": home, "TAVRO_HOME": os.path.join(home, ".tavro"), "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        with open(log_path, "wb") as log:
            self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env)
        self.next_id = 1

    @property
    def pid(self):
        return self.proc.pid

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

    def index(self, tree, prompt_name, deadline_s=600):
        """Opens a prompt in `tree` whose file mention builds its index, and waits for the walk."""
        self.request("initialize", {"processId": None, "rootUri": "file://" + tree, "capabilities": {}})
        self.notify("initialized", {})
        uri = "file://" + os.path.join(tree, prompt_name)
        self.notify("textDocument/didOpen",
                    {"textDocument": {"uri": uri, "languageId": "markdown", "version": 1, "text": "@a"}})
        self.request("textDocument/completion", {"textDocument": {"uri": uri}, "position": {"line": 0, "character": 2}})
        start = time.monotonic()
        while not self.log_has("SCAN: Walk completed"):
            if time.monotonic() - start > deadline_s:
                sys.exit("the scan did not finish; see " + self.log_path)
            time.sleep(0.05)

    def settle(self, quiet=2.0, step=0.25, limit=600):
        """Until the server has used no CPU for `quiet` seconds: scans, refreshes and their passes are over."""
        deadline = time.monotonic() + limit
        last, still = cpu_seconds(self.pid), 0.0
        while still < quiet and time.monotonic() < deadline:
            time.sleep(step)
            now = cpu_seconds(self.pid)
            still = still + step if now == last else 0.0
            last = now

    def log_has(self, text):
        with open(self.log_path, errors="replace") as log:
            return text in log.read()

    def finish(self):
        self.request("shutdown", None)
        self.notify("exit", None)
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
