"""Receiver benchmark: the platform RTSP layer, ffmpeg and GStreamer's rtspsrc receiving the same
1080p H.264 stream (about 8 Mbit/s, served from a file by GStreamer's RTSP server) over RTP/TCP.

    cmake --preset native-release && cmake --build --preset native-release -j4
    /usr/bin/python3 bench/rtsp_receiver_bench.py [BUILD_DIR] [--frames N]

Prints `NAME: VALUE UNIT` figures (CPU seconds per 1000 frames, peak memory) and
`ratio NAME: VALUE` lines; each client gets its own session from frame 0, one after another."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools" / "camera-sim"))

import cache  # noqa: E402
from rtsp_service import RtspService, build_extension  # noqa: E402


def clip(frames):
    """The camera-like 1080p H.264 clip of review/rtsp-peers.md, cached by its frame count."""
    def make(tmp):
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=30,noise=alls=14:allf=t+u", "-frames:v", str(frames),
                        "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-bf", "0", "-g", "30",
                        "-keyint_min", "30", "-sc_threshold", "0", "-b:v", "8M", "-maxrate", "8M", "-bufsize", "8M",
                        "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4", str(tmp)], check=True)
    return cache.cached(cache.cache_dir(), "bench-h264-1080p-%d.mp4" % frames, make)


def run(cmd):
    """Runs a client to its end; returns (CPU seconds, peak resident MB, its output)."""
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    proc.stdout.close()
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, out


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
        cpu, mem, out = run([str(receiver), url, "tcp", str(work), "--seconds", str(seconds), "--count-only"])
        summary = json.loads(out.decode().strip().splitlines()[-1])
        frames = summary["tracks"][0]["slices"] if summary["tracks"] else 0
        if frames < a.frames * 0.95 or summary["failed"]:
            sys.exit("the layer received %d of %d frames: %s" % (frames, a.frames, summary))
        results["layer"] = (cpu, mem, frames)
        cpu, mem, _ = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url,
                           "-frames:v", str(a.frames), "-c", "copy", "-f", "null", "-"])
        results["ffmpeg"] = (cpu, mem, a.frames)
        cpu, mem, _ = run(["gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "protocols=tcp", "!",
                           "rtph264depay", "!", "fakesink", "num-buffers=%d" % a.frames])
        results["gstreamer"] = (cpu, mem, a.frames)
    finally:
        service.stop()
    per = {k: cpu / frames * 1000.0 for k, (cpu, _, frames) in results.items()}
    for name, (cpu, mem, frames) in results.items():
        print("%s frames: %d frames" % (name, frames))
        print("%s cpu-per-1000-frames: %.3f s" % (name, per[name]))
        print("%s peak-memory: %.1f MB" % (name, mem))
    print("ratio cpu-per-frame vs ffmpeg: %.3f" % (per["layer"] / per["ffmpeg"]))
    print("ratio cpu-per-frame vs gstreamer: %.3f" % (per["layer"] / per["gstreamer"]))
    print("ratio peak-memory vs ffmpeg: %.3f" % (results["layer"][1] / results["ffmpeg"][1]))
    print("ratio peak-memory vs gstreamer: %.3f" % (results["layer"][1] / results["gstreamer"][1]))


if __name__ == "__main__":
    main()
