"""Receiver benchmark: the platform RTSP layer, ffmpeg and GStreamer's rtspsrc receiving the same
1080p H.264 stream (about 8 Mbit/s, served from a file by GStreamer's RTSP server) over RTP/TCP.

    cmake --preset native-release && cmake --build --preset native-release -j4
    /usr/bin/python3 bench/rtsp_receiver_bench.py [BUILD_DIR] [--frames N]

Prints `NAME: VALUE UNIT` figures (CPU seconds per 1000 frames, peak memory) and
`ratio NAME: VALUE` lines; each client gets its own session from frame 0, one after another."""
import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

from bench_common import ROOT, bare_receive, ffmpeg_receive, gstreamer_receive, print_figures, run, steady_span
import cache  # noqa: E402
from rtsp_service import RtspService, build_extension  # noqa: E402

FPS = 30  # the clip's rate, served live


def clip(frames):
    """The camera-like 1080p H.264 clip of review/rtsp-peers.md, cached by its frame count."""
    def make(tmp):
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=30,noise=alls=14:allf=t+u", "-frames:v", str(frames),
                        "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-bf", "0", "-g", "30",
                        "-keyint_min", "30", "-sc_threshold", "0", "-b:v", "8M", "-maxrate", "8M", "-bufsize", "8M",
                        "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4", str(tmp)], check=True)
    return cache.cached(cache.cache_dir(), "bench-h264-1080p-%d.mp4" % frames, make)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default=str(ROOT / "build" / "native-release"))
    p.add_argument("--frames", type=int, default=900)
    a = p.parse_args()
    receiver = Path(a.build) / "bench" / "rtsp_receive_bench"
    path = clip(a.frames)
    work = Path(tempfile.mkdtemp(prefix="rtsp-bench-"))
    launch = "( filesrc location=\"%s\" ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )" % path
    service = RtspService(work, build_extension(cache.cache_dir()), [{"path": "/bench", "launch": launch}],
                          {"mode": "none"})
    port = service.start()
    url = "rtsp://127.0.0.1:%d/bench" % port
    results = {}
    try:
        seconds = a.frames / 30.0 + 30
        cpu, mem, out, rate = run([str(receiver), url, "tcp", str(work), "--seconds", str(seconds), "--count-only"],
                                  steady=steady_span(a.frames, FPS))
        summary = json.loads(out.decode().strip().splitlines()[-1])
        frames = summary["tracks"][0]["slices"] if summary["tracks"] else 0
        if frames < a.frames * 0.95 or summary["failed"]:
            sys.exit("the layer received %d of %d frames: %s" % (frames, a.frames, summary))
        results["layer"] = (cpu, mem, frames, rate)
        results["bare"] = bare_receive(a.build, url, a.frames, FPS)
        results["ffmpeg"] = ffmpeg_receive(url, a.frames, FPS)
        results["gstreamer"] = gstreamer_receive(url, a.frames, FPS)
    finally:
        service.stop()
    print_figures(results, "layer", FPS)

if __name__ == "__main__":
    main()
