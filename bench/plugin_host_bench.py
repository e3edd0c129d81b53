"""End-to-end benchmark: plugin-host receiving a 1080p H.264 stream (about 8 Mbit/s) from camera-sim
through the plug-in, beside the bench's bare receiver, ffmpeg and GStreamer's rtspsrc on the same stream, then the plug-in's
processing loop with 16 such streams.

    cmake --preset native-release && cmake --build --preset native-release -j6
    /usr/bin/python3 bench/plugin_host_bench.py [BUILD_DIR] [--frames N] [--streams N] [--loop-seconds S]

Prints `NAME: VALUE UNIT` figures (CPU seconds per 1000 frames, peak memory, loop pass times) and
`ratio NAME: VALUE` lines. The single-stream CPU figures and ratios are measured the same way for
every client over its steady span (from 6 s after its start to about its last frame), with the
whole-run figures beside them. The clients run one after another, each from frame 0 of the clip; the loop
run lasts past the plug-in's 60 s timing report and fails the bench if a pass took 32 ms or more."""
import argparse
import json
import re
import sys
import tempfile
from pathlib import Path

from bench_common import (ROOT, CameraSim, bare_receive, ffmpeg_receive, gstreamer_receive, print_figures,
                          run, steady_span)

MODEL = ROOT / "tools" / "camera-sim" / "models" / "bench-1080p.json"
FPS = 25
SLOW_MS = 32
LOOP_LINE = re.compile(r"The processing loop (?:performed (\d+) passes and took (\d+)ms"
                       r"|has taken too long (\d+) times\. The longest time was (\d+)ms for (\d+) passes)")


class Camera(CameraSim):
    """camera-sim with the bench model."""

    def __init__(self):
        super().__init__(MODEL)
        self.http = "http://admin:secret@127.0.0.1:%d/" % self.ready["http"]
        self.rtsp = "rtsp://127.0.0.1:%d/cam/realmonitor?channel=1&subtype=0" % self.ready["rtsp"]


def host(build, work, cameras, seconds, steady=None):
    """plugin-host on `cameras` devices of the camera for `seconds`: (CPU s, peak MB, summary, log
    texts, steady CPU s per s over the span `steady` or None)."""
    cmd = [str(Path(build) / "tools" / "plugin-host"), "--workdir", str(work), "--no-frame-lines",
           "--seconds", str(seconds)] + ["--camera", cameras[1]] * cameras[0]
    cpu, mem, out, *rate = run(cmd, steady=steady)
    lines = [json.loads(text) for text in out.decode().splitlines() if text.startswith("{")]
    summary = next((line["summary"] for line in lines if "summary" in line), None)
    if summary is None or summary.get("exitStatus") != 0:
        sys.exit("plugin-host failed: %s" % summary)
    texts = [line["text"] for line in lines if "text" in line]
    return cpu, mem, summary, texts, rate[0] if rate else None


def video_streams(summary):
    return [s for s in summary["streams"].values() if s["kind"] == "video"]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default=str(ROOT / "build" / "native-release"))
    p.add_argument("--frames", type=int, default=900)
    p.add_argument("--streams", type=int, default=16)
    p.add_argument("--loop-seconds", type=float, default=70)
    a = p.parse_args()
    work = Path(tempfile.mkdtemp(prefix="plugin-host-bench-"))
    camera = Camera()
    results = {}
    try:
        # Connecting takes about a second before the first frame.
        cpu, mem, summary, _, rate = host(a.build, work / "one", (1, camera.http), a.frames / FPS + 2,
                                          steady_span(a.frames, FPS))
        streams = video_streams(summary)
        frames = sum(s["frames"] for s in streams)
        if len(streams) != 1 or frames < a.frames * 0.9:
            sys.exit("plugin-host received %d of about %d frames: %s" % (frames, a.frames, summary["streams"]))
        results["plugin-host"] = (cpu, mem, frames, rate)
        mbits = streams[0]["bytes"] * 8.0 / (frames / FPS) / 1e6
        results["bare"] = bare_receive(a.build, camera.rtsp, a.frames, FPS)
        results["ffmpeg"] = ffmpeg_receive(camera.rtsp, a.frames, FPS)
        results["gstreamer"] = gstreamer_receive(camera.rtsp, a.frames, FPS)
        loop_cpu, loop_mem, loop_summary, texts, _ = host(a.build, work / "loop", (a.streams, camera.http),
                                                       a.loop_seconds)
    finally:
        camera.stop()
    print("stream bitrate: %.2f Mbit/s" % mbits)
    print_figures(results, "plugin-host", FPS)

    label = "(%d streams)" % a.streams
    streams = video_streams(loop_summary)
    loop_frames = sum(s["frames"] for s in streams)
    expected = a.streams * (a.loop_seconds - 2) * FPS
    print("loop streams %s: %d streams" % (label, len(streams)))
    print("loop frames %s: %d frames" % (label, loop_frames))
    print("plugin-host cpu-per-1000-frames %s: %.3f s" % (label, loop_cpu / max(loop_frames, 1) * 1000.0))
    print("plugin-host peak-memory %s: %.1f MB" % (label, loop_mem))
    # Start-up and discovery weigh less here than in the one-stream run.
    bare = results["bare"]
    print("ratio cpu-per-frame vs bare receiver %s: %.3f"
          % (label, loop_cpu / max(loop_frames, 1) / (bare[0] / bare[2])))
    reports = [m for m in map(LOOP_LINE.search, texts) if m]
    if not reports:
        sys.exit("no processing loop report in %.0f s" % a.loop_seconds)
    passes = slow = work_ms = 0
    longest = None
    for m in reports:
        if m.group(1):
            passes += int(m.group(1))
            work_ms += int(m.group(2))
        else:
            slow += int(m.group(3))
            longest = max(longest or 0, int(m.group(4)))
            passes += int(m.group(5))
    print("loop passes %s: %d passes" % (label, passes))
    print("loop passes-over-%dms %s: %d passes" % (SLOW_MS, label, slow))
    if longest is None:
        print("loop work-per-pass %s: %.3f ms" % (label, work_ms / max(passes, 1)))
        print("loop longest-pass %s: <%d ms" % (label, SLOW_MS))
    else:
        print("loop longest-pass %s: %d ms" % (label, longest))
    if len(streams) != a.streams or loop_frames < expected * 0.95:
        sys.exit("the loop run received %d frames on %d streams, expected about %d on %d"
                 % (loop_frames, len(streams), expected, a.streams))
    if longest is not None:
        sys.exit("a processing loop pass took %d ms, not under %d ms" % (longest, SLOW_MS))


if __name__ == "__main__":
    main()
