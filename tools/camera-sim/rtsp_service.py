"""Starts and stops the RTSP service process and builds what it loads."""
import hashlib
import itertools
import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

from cache import cached
from readiness import readable

HERE = Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3"  # Debian's, which has gi


def build_extension(cache):
    """Compiles mountpath.c once per source text into the cache."""
    src = HERE / "mountpath.c"
    digest = hashlib.sha1(src.read_bytes()).hexdigest()[:10]

    def make(tmp):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gstreamer-rtsp-server-1.0"],
                               check=True, capture_output=True, text=True).stdout.split()
        subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-Wall", "-o", str(tmp), str(src)] + flags,
                       check=True)
    return cached(cache, "mountpath-%s.so" % digest, make)


class RtspService:
    def __init__(self, workdir, extension, mounts, auth, max_threads=32, session_timeout=0, address="127.0.0.1",
                 port=0):
        self.config_path = Path(workdir) / "rtsp.json"
        self.config = {"extension": str(extension), "keep_keys": "channel,subtype", "mounts": mounts,
                       "auth": auth, "max_threads": max_threads, "port": port, "address": address,
                       "session_timeout": session_timeout}
        self.proc = None
        self.port = port
        self.lock = threading.Lock()
        self.log_lock = threading.Lock()
        self.requests = []  # the service's request log, across restarts

    def start(self, timeout=30):
        """Starts the service (on the port it had, after a stop) and returns its port."""
        with self.lock:
            if self.proc and self.proc.poll() is None:
                return self.port
            self.config["port"] = self.port
            self.config_path.write_text(json.dumps(self.config))
            self.proc = subprocess.Popen([PYTHON, str(HERE / "rtsp_server.py"), str(self.config_path)],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            line = self._read_line(timeout)
            reply = json.loads(line) if line else {"error": "no ready line"}
            if "rtsp" not in reply:
                self._kill()
                raise RuntimeError("RTSP service failed: %s" % reply.get("error"))
            self.port = reply["rtsp"]
            threading.Thread(target=self._read_log, args=(self.proc, self._rest), daemon=True).start()
            return self.port

    def _read_log(self, proc, rest):
        lines = itertools.chain(rest.split("\n"), (l.decode("utf-8", "replace")
                                                   for l in iter(proc.stdout.readline, b"")))
        for line in lines:
            line = line.strip()
            if not line:
                continue
            f = line.split("\t")
            if f[0] != "rtsp_request" or len(f) != 8:
                continue
            entry = {"time": float(f[1]), "method": f[2], "uri": f[3], "transport": f[4] or None,
                     "auth": f[5].lower() or None, "tunnel": f[6] == "1", "status": int(f[7]) or None}
            with self.log_lock:
                self.requests.append(entry)
        proc.stdout.close()

    def request_log(self, clear=False):
        with self.log_lock:
            out = list(self.requests)
            if clear:
                self.requests = []
            return out

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        buf = b""
        fd = self.proc.stdout.fileno()
        while b"\n" not in buf and time.monotonic() < deadline:
            r = readable([fd], max(0.0, deadline - time.monotonic()))
            if not r:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            buf += chunk
        first, _, rest = buf.partition(b"\n")
        self._rest = rest.decode("utf-8", "replace")  # log lines that came with the ready line
        return first.decode() if b"\n" in buf else ""

    def running(self):
        return bool(self.proc and self.proc.poll() is None)

    def _kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.proc.stdin.close()

    def stop(self):
        with self.lock:
            self._kill()
            self.proc = None


if __name__ == "__main__":
    sys.exit("run camera_sim.py")
