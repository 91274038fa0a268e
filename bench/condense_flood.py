#!/usr/bin/env python3
"""Floods the real tool with `condense` commands and reports its threads and memory.

    bench/condense_flood.py [path/to/vesk-capture] [commands] [silent|stalled-host|big]

silent        a loopback model server that never answers; every command at once
stalled-host  a model that answers at once, but the host reads no stdout while it sends
big           20 commands of about 16 MiB each (the largest line the channel takes)
large         20 commands of one entry just within the 4 MiB text limit, to a model that never answers
day           20 commands of 3,000 entries of 1,200 characters (a long day), to a model that never answers

Prints the tool's thread count and resident memory once the commands are in, then
sends "quit" and checks that every request got exactly one `condensed` answer and that
the run ended with `bye`.
"""
import http.server
import json
import os
import socketserver
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "vesk-capture")
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
mode = sys.argv[3] if len(sys.argv) > 3 else "silent"
if mode in ("big", "large", "day") and len(sys.argv) <= 2:
    count = 20

release = threading.Event()


class Model(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, body):
        data = json.dumps(body).encode()
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            pass  # the tool has gone

    def do_GET(self):
        self.reply({"object": "list", "data": [{"id": "bench", "object": "model"}]})

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if mode in ("silent", "large", "day"):
            release.wait()
        self.reply({"choices": [{"message": {"role": "assistant", "content": "- Doc: fact"}}]})


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Model)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d" % server.server_address[1]


def command(i):
    excerpt = "Sarah Johnson wrote about Acme Inc."
    if mode == "big":
        excerpt = "x" * (16 * 1024 * 1024 - 200)
    if mode == "large":
        excerpt = "Sarah Johnson wrote. " * ((4 * 1024 * 1024 - 20) // 21)
    entries = [{"app": "Mail", "title": "Budget", "excerpt": excerpt}]
    if mode == "day":
        line = "Sarah Johnson wrote about the Acme Inc budget; costs fell and revenue grew. "
        entries = [{"app": "Mail", "title": "Thread %d" % k, "excerpt": (line * 16)[:1200], "dwell_s": k % 90,
                    "start_ms": 1700000000000 + k * 10000} for k in range(3000)]
    return json.dumps({"cmd": "condense", "id": "r%d" % i, "from": "09:00", "to": "10:00",
                       "entries": entries}) + "\n"


def sample(pid):
    threads = len(os.listdir("/proc/%d/task" % pid))
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) // 1024
    return threads, rss


env = dict(os.environ)
env.pop("DISPLAY", None)
tool = subprocess.Popen([binary, "--model-url", url], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
hello = tool.stdout.readline()
threads0, rss0 = sample(tool.pid)
lines = []


def reader():
    for line in tool.stdout:
        lines.append(json.loads(line))


written = [0]


def writer():
    for i in range(count):
        tool.stdin.write(command(i).encode())
        tool.stdin.flush()
        written[0] += 1


w = threading.Thread(target=writer)
w.start()
if mode == "stalled-host":
    # Nobody reads stdout until the writer has been stuck for a second.
    last, still = -1, 0
    while w.is_alive() and still < 10:
        time.sleep(0.1)
        cur = written[0]
        still = still + 1 if cur == last else 0
        last = cur
    time.sleep(1)
else:
    r = threading.Thread(target=reader, daemon=True)
    r.start()
    w.join()
    time.sleep(2)
threads1, rss1 = sample(tool.pid)
print("%s, %d commands: threads %d -> %d, resident %d -> %d MB" % (mode, count, threads0, threads1, rss0, rss1))
if mode == "stalled-host":
    r = threading.Thread(target=reader, daemon=True)
    r.start()
    w.join()
tool.stdin.write(b'{"cmd":"quit"}\n')
tool.stdin.flush()
tool.wait(timeout=30)
release.set()
time.sleep(0.5)
answers = {}
for j in lines:
    if j.get("t") == "condensed":
        answers[j["id"]] = answers.get(j["id"], 0) + 1
once = sum(1 for v in answers.values() if v == 1)
print("answered exactly once: %d of %d; last line: %s; status %d"
      % (once, count, lines[-1].get("t") if lines else None, tool.returncode))
