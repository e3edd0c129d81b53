"""Starts and stops tools/camera-sim for integration tests.

    with CameraSim("--user", "admin", "--password", "secret") as sim:
        sim.ready["http"], sim.url("http", "/cgi-bin/..."), sim.control("POST", "/fault", {...})

The simulator exits by itself when the test process goes away (its standard input
is a pipe from here)."""
import http.client
import json
import os
import select
import subprocess
import tempfile
import time
from pathlib import Path
from urllib.parse import quote

SOURCE = Path(os.environ.get("RAVIK_SOURCE", Path(__file__).resolve().parents[2]))
SIM = SOURCE / "tools" / "camera-sim" / "camera-sim"
MODELS = SOURCE / "tools" / "camera-sim" / "models"


def cache_dir():
    if os.environ.get("CAMERA_SIM_CACHE"):
        return os.environ["CAMERA_SIM_CACHE"]
    build = os.environ.get("RAVIK_BUILD")
    return str(Path(build) / "camera-sim-cache") if build else None


class CameraSim:
    def __init__(self, *args, model=None, ready_timeout=180, wrapper=()):
        self.args = list(args)
        self.wrapper = list(wrapper)  # a command that execs camera-sim, keeping its pid
        if model:
            self.args += ["--model", str(model)]
        self.ready_timeout = ready_timeout
        # The address its services listen on (--bind), 127.0.0.1 by default.
        self.host = self.args[self.args.index("--bind") + 1] if "--bind" in self.args else "127.0.0.1"
        self.proc = None
        self.ready = None

    def start(self):
        env = dict(os.environ)
        if cache_dir():
            env["CAMERA_SIM_CACHE"] = cache_dir()
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(self.wrapper + [str(SIM), "--exit-on-stdin-eof"] + self.args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.stderr, env=env)
        line = self._ready_line()
        if not line:
            errors = self.errors()
            self.stop()
            raise RuntimeError("camera-sim did not get ready: %s" % errors)
        self.ready = json.loads(line)
        return self

    def _ready_line(self):
        deadline = time.monotonic() + self.ready_timeout
        fd, buf = self.proc.stdout.fileno(), b""
        while b"\n" not in buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            chunk = os.read(fd, 4096)
            if not chunk:
                return None
            buf += chunk
        return buf.split(b"\n", 1)[0].decode()

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")[-4000:]

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            for f in (self.proc.stdin, self.proc.stdout, self.stderr):
                f.close()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def url(self, scheme, target="", user=None, password=None):
        cred = "%s:%s@" % (user, password) if user is not None else ""
        return "%s://%s%s:%d%s" % (scheme, cred, self.host, self.ready[scheme], target)

    def rtsp_url(self, channel=1, subtype=0, user=None, password=None, extra=""):
        return self.url("rtsp", "/cam/realmonitor?channel=%d&subtype=%d%s" % (channel, subtype, extra),
                        user, password)

    def control(self, method, path, body=None, timeout=30):
        """Calls the control interface; returns the decoded JSON reply. A wait there that runs
        out (504) fails the test."""
        conn = http.client.HTTPConnection(self.host, self.ready["control"], timeout=timeout)
        try:
            data = json.dumps(body).encode() if body is not None else None
            conn.request(method, path, data, {"Content-Type": "application/json"} if data else {})
            reply = conn.getresponse()
            payload = json.loads(reply.read() or b"{}")
            if reply.status == 504:
                raise AssertionError("camera-sim %s %s: %s" % (method, path, payload.get("error")))
            if reply.status != 200:
                raise RuntimeError("control %s %s: %d %s" % (method, path, reply.status, payload))
            return payload
        finally:
            conn.close()

    def requests(self, prefix="", wait=None, timeout=10, since=0):
        """The requests logged (after sequence number since) whose target starts with prefix,
        oldest first. With wait, first waits until that many were answered; fewer by the timeout
        fails the test."""
        q = "/requests?prefix=%s&since=%d" % (quote(prefix, safe=""), since)
        if not wait:
            return self.control("GET", q)["requests"]
        q += "&wait=%d&timeout=%s" % (wait, timeout)
        return self.control("GET", q, timeout=timeout + 30)["requests"]
