"""Latency benchmark: what the plug-in's loop adds between the server and the camera.

    cmake --preset native-release && cmake --build --preset native-release -j6
    /usr/bin/python3 bench/latency_bench.py [BUILD_DIR] [--runs N]

Prints, as medians of several runs:
  latency first-key-frame: N ms    from the camera's configuration document (the IOCTL that adds it)
                                   to the first key frame of its main stream at the host
  latency write-to-request: N ms   from a PTZ move handed to Write to the camera's ptz.cgi request
"""
import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from bench_common import ROOT
from camera_sim_fixture import MODELS, CameraSim  # noqa: E402

PLUGIN_ID = 0x490000
MAIN = PLUGIN_ID | (1 << 8)
PTZ_MOVE = "/cgi-bin/ptz.cgi?action=start"


class Host:
    """plugin-host whose output lines are read as they come, each with the wall time it was read."""

    def __init__(self, build, work, *args):
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([str(Path(build) / "tools" / "plugin-host"), "--workdir", str(work)] + list(args),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            read_at = time.time()
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            with self.cond:
                self.lines.append((read_at, line))
                self.cond.notify_all()
        with self.cond:
            self.lines.append((time.time(), None))
            self.cond.notify_all()

    def wait(self, predicate, timeout=120):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for _, line in self.lines:
                    if line is None:
                        sys.exit("plugin-host ended early")
                    if predicate(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    sys.exit("plugin-host: nothing came within %d s" % timeout)
                self.cond.wait(left)

    def wall_time(self, t):
        """The wall time of the host's line time t: the host's start is estimated by the line read
        soonest after it was printed."""
        with self.cond:
            start = min(read_at - line["t"] / 1000.0 for read_at, line in self.lines if line and "t" in line)
        return start + t / 1000.0

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=60)


def first_key_frame(build, runs):
    figures = []
    with CameraSim("--user", "admin", "--password", "secret", "--no-https", model=MODELS / "one-input.json") as sim:
        url = "http://admin:secret@127.0.0.1:%d/" % sim.ready["http"]
        for _ in range(runs):
            with tempfile.TemporaryDirectory() as work:
                host = Host(build, work, "--camera", url)
                try:
                    added = host.wait(lambda l: l.get("call") == "IOCTL" and l.get("file") == "--camera")
                    key = host.wait(lambda l: l.get("class") == 1 and l.get("source") == MAIN and l.get("frameType") == 1)
                finally:
                    host.stop()
                figures.append(key["t"] - added["t"])
    return figures


def config(port):
    return ('<qDVR Delta="1"><Devices ID="%d"><Device Number="1" Enabled="1" ipAddress="127.0.0.1" '
            'Port="%d" HttpConfig="1" username="admin" password="secret">'
            '<PTZ Supported="1" Enabled="1"/></Device></Devices></qDVR>' % (PLUGIN_ID, port))


def ptz_move(opcode):
    return ('<qDVR><PTZ ID="%d"><Devices ID="%d"><Device Number="1"><Video><Input Number="0" Opcode="%d" '
            'Parm="20"/></Video></Device></Devices></PTZ></qDVR>' % (PLUGIN_ID, PLUGIN_ID, opcode))


def write_to_request(build, runs):
    # Moves right and left, 1.3 s apart so they meet the loop at every point of its second. The
    # first may meet the device still connecting (it may be dropped) and the last only marks the
    # end: neither is counted.
    with CameraSim("--user", "admin", "--password", "secret", "--no-https", "--no-rtsp",
                   model=MODELS / "ptz.json") as sim, tempfile.TemporaryDirectory() as work:
        args = ["--config", str(Path(work) / "add.xml"), "--write-interval", "1.3"]
        (Path(work) / "add.xml").write_text(config(sim.ready["http"]))
        for n in range(runs + 2):
            path = Path(work) / ("move-%d.xml" % n)
            path.write_text(ptz_move(34 if n % 2 else 33))
            args += ["--write", "0:" + str(path)]
        host = Host(build, Path(work) / "host", *args)
        try:
            writes = [host.wait(lambda l, n=n: l.get("call") == "Write" and l.get("file", "").endswith("move-%d.xml" % n),
                                timeout=120 + 2 * runs) for n in range(runs + 2)]
            # With runs + 1 requests in, every counted move has its own.
            arrived = [r["time"] for r in sim.requests(PTZ_MOVE, wait=runs + 1, timeout=25)]
        finally:
            host.stop()
    figures = []
    for w in writes[1:-1]:
        at = host.wall_time(w["t"])
        figures.append((min(t for t in arrived if t >= at - 0.005) - at) * 1000.0)
    return figures


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default=str(ROOT / "build" / "native-release"))
    p.add_argument("--runs", type=int, default=7)
    a = p.parse_args()
    keys = first_key_frame(a.build, a.runs)
    print("latency first-key-frame: %d ms" % round(statistics.median(keys)))
    moves = write_to_request(a.build, a.runs)
    print("latency write-to-request: %d ms" % round(statistics.median(moves)))


if __name__ == "__main__":
    main()
