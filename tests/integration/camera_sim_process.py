"""Runs camera-sim for a test and reads its ready line and its media list."""
import json
import os
import select
import subprocess
import time
import urllib.request
from pathlib import Path

SOURCE = Path(os.environ.get("RAVIK_SOURCE", Path(__file__).resolve().parents[2]))
PYTHON = "/usr/bin/python3"


class CameraSim:
    def __init__(self, *args, timeout=240):
        cmd = [PYTHON, str(SOURCE / "tools" / "camera-sim" / "camera_sim.py"), "--no-https",
               "--exit-on-stdin-eof"] + list(args)
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = b""
        deadline = time.monotonic() + timeout
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            r, _, _ = select.select([self.proc.stdout], [], [], 1.0)
            if r:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                line += chunk
        if not line.endswith(b"\n"):
            self.stop()
            raise RuntimeError("camera-sim did not start: %s" % self.proc.stderr.read().decode(errors="replace"))
        self.ports = json.loads(line)

    def media(self):
        url = "http://127.0.0.1:%d/media" % self.ports["control"]
        with urllib.request.urlopen(url, timeout=10) as r:
            return json.loads(r.read())

    def url(self, channel, subtype, port=None):
        return "rtsp://127.0.0.1:%d/cam/realmonitor?channel=%d&subtype=%d" % (
            port or self.ports["rtsp"], channel, subtype)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()
