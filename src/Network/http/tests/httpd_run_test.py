#!/usr/bin/env python3
"""The simulator's HTTP server as a browser front end meets it, in the built program.

vanesim runs headless with --httpd=0 (a free loopback port, read from the line the server
logs when it listens). The test reads /json/sim and the front page, writes a property
through the JSON handler, watches it change on the property websocket, sees a request for a
foreign host refused, and ends the run with the "exit" command: the program must exit with
status 0. Every wait is bounded and waits on an event (a log line, a reply, a message).
"""
import asyncio
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.request

import websockets

vanesim = sys.argv[1]
TIMEOUT = 120  # seconds the start-up of a sanitizer build may take on a busy machine


class Simulator:
    """vanesim with its output drained; `port` is set once the server listens."""

    def __init__(self, tmp):
        env = dict(os.environ, HOME=os.path.join(tmp, "home"), AV_HOME=os.path.join(tmp, "av-home"),
                   XDG_RUNTIME_DIR=os.path.join(tmp, "runtime"))
        for folder in ("home", "av-home", "runtime"):
            os.makedirs(os.path.join(tmp, folder), mode=0o700)
        self.process = subprocess.Popen([vanesim, "--disable-gui", "--httpd=0", "--log-level=info"], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.port = None
        self.listening = threading.Event()
        self.lines = []
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append(line)
            found = re.search(r"httpd: listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                self.port = int(found.group(1))
                self.listening.set()
        self.listening.set()  # the program ended: nobody waits any longer

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def request(self, path, body=None, headers=None):
        """(status, content type, body) of one request."""
        data = None if body is None else body.encode()
        req = urllib.request.Request(self.url(path), data=data, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=TIMEOUT) as reply:
                return reply.status, reply.headers.get("Content-Type", ""), reply.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.headers.get("Content-Type", ""), error.read().decode()

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def check(condition, what):
    if not condition:
        raise AssertionError(what)


async def watch_change(sim):
    """Subscribes to a node, writes it over HTTP and waits for the pushed change."""
    node = "/sim/httpd-run-test/value"
    async with websockets.connect("ws://127.0.0.1:%d/PropertyListener" % sim.port, open_timeout=TIMEOUT) as ws:
        await ws.send(json.dumps({"command": "addListener", "node": node}))
        first = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
        check(first.get("path") == node and first.get("value") == "before", "the first report: %r" % first)
        loop = asyncio.get_running_loop()
        status, _, body = await loop.run_in_executor(
            None, sim.request, "/json" + node, json.dumps({"value": "after"}))
        check((status, body) == (200, "{}"), "the write: %d %r" % (status, body))
        while True:
            report = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
            if report.get("value") == "after":
                return


def run(sim):
    check(sim.listening.wait(TIMEOUT) and sim.port, "the server never said it listens")

    status, kind, body = sim.request("/json/sim")
    check(status == 200 and kind.startswith("application/json"), "/json/sim: %d %s" % (status, kind))
    check(json.loads(body).get("path") == "/sim", "/json/sim: %r" % body[:200])

    status, kind, body = sim.request("/")
    check(status == 200 and kind.startswith("text/html") and "<html" in body.lower(), "the front page: %d %s" % (status, kind))

    status, _, body = sim.request("/json/sim", json.dumps({"name": "httpd-run-test/value", "value": "before"}))
    check((status, body) == (200, "{}"), "the first write: %d %r" % (status, body))
    asyncio.run(watch_change(sim))

    # A page of another name pointed at this machine is refused.
    foreign = "evil.example:%d" % sim.port
    status, _, _ = sim.request("/json/sim", headers={"Host": foreign, "Origin": "http://" + foreign})
    check(status == 403, "a foreign host: %d" % status)

    status, _, body = sim.request("/run?value=exit", "")
    check((status, body) == (200, "ok."), "exit: %d %r" % (status, body))
    try:
        code = sim.process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise AssertionError("the program did not end after the exit command")
    check(code == 0, "exit status %d" % code)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        sim = Simulator(tmp)
        try:
            run(sim)
            print("ok: the program serves JSON, pages and the property websocket, and exits on request")
            return 0
        except AssertionError as failure:
            print("FAILED: %s" % failure, file=sys.stderr)
            print("\n".join(sim.lines[-60:]), file=sys.stderr)
            return 1
        finally:
            sim.end()


if __name__ == "__main__":
    sys.exit(main())
