"""Scale benchmark: a full recorder's cameras (255, each a 640x360 main and extra stream at 25 fps)
served by one camera-sim process and received by one plugin-host, once over RTP/TCP and once over
RTP/UDP. Not a test: it takes about three minutes per transport and loads the machine.

    cmake --preset native-release && cmake --build --preset native-release -j6
    /usr/bin/python3 bench/scale.py [BUILD_DIR] [--cameras N] [--seconds S] [--transports tcp,udp]

Each run lasts the joining allowance plus S seconds (at least 120 by default), rounded up to the
plug-in's minute of loop statistics. Prints per transport T:
    scale T streams playing: N            video streams that delivered frames
    scale T descriptors: N                the most descriptors plugin-host held
    scale T frames received min: P %      per stream, frames received of those served while it played
    scale T frames received median: P %   (served: 25 fps over the span of its frame times)
    scale T cpu per 1000 frames: S s      plugin-host's CPU time over all frames received
    scale T rss per stream: M MB          plugin-host's own peak resident size (VmHWM) per stream
    scale T passes over 32 ms: N          from the plug-in's loop statistics
    scale T longest pass: N ms            (reported by the plug-in only for passes over 32 ms)
and a few more lines (peak memory, refusals, the device descriptions sent and their size)."""
import argparse
import json
import math
import re
import statistics
import sys
import tempfile
import time
from pathlib import Path

from bench_common import ROOT, CameraSim, run

MODEL = ROOT / "tools" / "camera-sim" / "models" / "scale-640x360.json"
FPS = 25
SLOW_MS = 32
REPORT_SECONDS = 60
LOOP_LINE = re.compile(r"The processing loop (?:performed (\d+) passes and took (\d+)ms"
                       r"|has taken too long (\d+) times\. The longest time was (\d+)ms for (\d+) passes)")
REFUSAL = re.compile(r"refused|FD_SETSIZE", re.I)


class Cameras(CameraSim):
    """camera-sim serving `count` cameras of the scale model."""

    def __init__(self, count, clip_seconds):
        # A mount's shared pipeline plays its clip once from the first client on: the clip outlasts
        # the runs, so no stream ends and rejoins on the way.
        super().__init__(MODEL, "--cameras", str(count), "--clip-seconds", str(clip_seconds))
        self.ports = [c["http"] for c in self.ready.get("cameras", [{"http": self.ready["http"]}])]

    def urls(self, transport):
        return ["http://admin:secret@127.0.0.1:%d/#transport=%s" % (port, transport) for port in self.ports]


def loop_figures(texts):
    """(passes, passes over 32 ms, longest reported pass in ms or None, passes over 32 ms in each
    minute's report) from the loop statistics."""
    passes = slow = 0
    longest = None
    per_minute = []
    for m in filter(None, map(LOOP_LINE.search, texts)):
        if m.group(1):
            passes += int(m.group(1))
            per_minute.append(0)
        else:
            slow += int(m.group(3))
            longest = max(longest or 0, int(m.group(4)))
            passes += int(m.group(5))
            per_minute.append(int(m.group(3)))
    return passes, slow, longest, per_minute


def measure(build, work, urls, seconds):
    cmd = [str(Path(build) / "tools" / "plugin-host"), "--workdir", str(work), "--no-frame-lines",
           "--seconds", str(seconds)]
    for url in urls:
        cmd += ["--camera", url]
    started = time.monotonic()
    cpu, peak_mb, out, fds = run(cmd, descriptors=True, interval=1.0)
    wall = time.monotonic() - started
    lines = [json.loads(text) for text in out.decode(errors="replace").splitlines() if text.startswith("{")]
    summary = next((line["summary"] for line in lines if "summary" in line), None)
    if summary is None:
        sys.exit("plugin-host gave no summary")
    texts = [line["text"] for line in lines if "text" in line]
    # The device descriptions the plug-in sent: each pass with a change sends the whole document,
    # built, printed, saved durably and taken by the host within that pass.
    descriptions = [len(line["document"]) for line in lines if "MaxDevices=" in line.get("document", "")]
    return cpu, peak_mb, fds, wall, summary, texts, descriptions


def report(transport, expected_streams, cpu, peak_mb, fds, summary, texts, descriptions):
    video = [s for s in summary["streams"].values() if s["kind"] == "video"]
    playing = [s for s in video if s["frames"] > 0]
    # Frames received of those served while the stream played (first to last frame time).
    shares = sorted(min(100.0, s["fps"] / FPS * 100.0) for s in playing if s["frames"] > 1)
    shares += [0.0] * (expected_streams - len(shares))
    frames = sum(s["frames"] for s in video)
    passes, slow, longest, per_minute = loop_figures(texts)
    refusals = [t for t in texts if REFUSAL.search(t)]
    silent = sorted({int(key.split("/")[0]) for key, s in summary["streams"].items() if s["kind"] == "video"}
                    ^ set(range(1, expected_streams // 2 + 1)))
    t = transport
    print("scale %s streams playing: %d" % (t, len(playing)))
    print("scale %s descriptors: %d" % (t, fds))
    print("scale %s frames received min: %.1f %%" % (t, shares[0] if shares else 0.0))
    print("scale %s frames received median: %.1f %%" % (t, statistics.median(shares) if shares else 0.0))
    print("scale %s cpu per 1000 frames: %.3f s" % (t, cpu / max(frames, 1) * 1000.0))
    print("scale %s rss per stream: %.2f MB" % (t, peak_mb / max(len(playing), 1)))
    print("scale %s passes over %d ms: %d" % (t, SLOW_MS, slow))
    if longest is None:
        print("scale %s longest pass: <%d ms" % (t, SLOW_MS))
    else:
        print("scale %s longest pass: %d ms" % (t, longest))
    print("scale %s passes: %d" % (t, passes))
    print("scale %s passes over %d ms by minute: %s" % (t, SLOW_MS, " ".join(map(str, per_minute))))
    print("scale %s frames: %d" % (t, frames))
    print("scale %s peak memory: %.1f MB" % (t, peak_mb))
    print("scale %s refusal lines: %d" % (t, len(refusals)))
    print("scale %s descriptions sent: %d" % (t, len(descriptions)))
    print("scale %s description size: %.0f kB" % (t, max(descriptions, default=0) / 1000.0))
    print("scale %s cameras without video: %d%s" % (t, len(silent), (" (devices %s)" % " ".join(map(str, silent[:20])))
                                                     if silent else ""))
    for text in refusals[:3]:
        print("scale %s refusal: %s" % (t, text.strip()))
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default=str(ROOT / "build" / "native-release"))
    p.add_argument("--cameras", type=int, default=255)
    p.add_argument("--seconds", type=float, default=120, help="playing time after the joining allowance")
    p.add_argument("--join-seconds", type=float, default=30, help="allowance for every stream to start")
    p.add_argument("--transports", default="tcp,udp")
    a = p.parse_args()
    work = Path(tempfile.mkdtemp(prefix="scale-bench-"))
    # The run ends just after a minute of loop statistics, so every pass is in a report.
    seconds = math.ceil((a.join_seconds + a.seconds) / REPORT_SECONDS) * REPORT_SECONDS + 3
    transports = a.transports.split(",")
    cameras = Cameras(a.cameras, (seconds + 30) * len(transports))
    try:
        for transport in transports:
            cpu, peak_mb, fds, wall, summary, texts, descriptions = measure(a.build, work / transport,
                                                                            cameras.urls(transport), seconds)
            print("scale %s run: %.0f s" % (transport, wall))
            report(transport, 2 * a.cameras, cpu, peak_mb, fds, summary, texts, descriptions)
    finally:
        cameras.stop()


if __name__ == "__main__":
    main()
