"""Helpers shared by the benchmarks: measuring a client run, the ffmpeg and GStreamer receivers, and
the figure and ratio lines."""
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools" / "camera-sim"))


def run(cmd):
    """Runs a client to its end; returns (CPU seconds, peak resident MB, its output)."""
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    proc.stdout.close()
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, out


def ffmpeg_receive(url, frames):
    """ffmpeg taking `frames` H.264 frames over RTP/TCP without decoding: (CPU s, peak MB, frames)."""
    cpu, mem, _ = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url,
                       "-frames:v", str(frames), "-c", "copy", "-f", "null", "-"])
    return cpu, mem, frames


def gstreamer_receive(url, frames):
    """rtspsrc and the H.264 depayloader taking `frames` frames over RTP/TCP: (CPU s, peak MB, frames)."""
    cpu, mem, _ = run(["gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "protocols=tcp", "!",
                       "rtph264depay", "!", "fakesink", "num-buffers=%d" % frames])
    return cpu, mem, frames


def print_figures(results, subject):
    """Prints each client's figures and `subject`'s ratios to ffmpeg and GStreamer; results maps a
    name to (CPU seconds, peak MB, frames)."""
    per = {k: cpu / frames * 1000.0 for k, (cpu, _, frames) in results.items()}
    for name, (cpu, mem, frames) in results.items():
        print("%s frames: %d frames" % (name, frames))
        print("%s cpu-per-1000-frames: %.3f s" % (name, per[name]))
        print("%s peak-memory: %.1f MB" % (name, mem))
    print("ratio cpu-per-frame vs ffmpeg: %.3f" % (per[subject] / per["ffmpeg"]))
    print("ratio cpu-per-frame vs gstreamer: %.3f" % (per[subject] / per["gstreamer"]))
    print("ratio peak-memory vs ffmpeg: %.3f" % (results[subject][1] / results["ffmpeg"][1]))
    print("ratio peak-memory vs gstreamer: %.3f" % (results[subject][1] / results["gstreamer"][1]))
