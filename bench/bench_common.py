"""Helpers shared by the benchmarks: measuring a client run, the bare, ffmpeg and GStreamer receivers,
and the figure and ratio lines."""
import json
import os
import subprocess
import sys
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools" / "camera-sim"))


def proc_status(pid, field):
    """A field of /proc/PID/status in kB (VmHWM, VmRSS), 0 once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Watch:
    """Samples a running process every `interval` seconds: its own peak resident size (VmHWM, which
    a Python parent's pages never enter) and its most open descriptors."""

    def __init__(self, pid, interval=0.25, descriptors=False):
        self.pid, self.interval, self.descriptors = pid, interval, descriptors
        self.peak_kb = 0
        self.most_fds = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        while not self.done.wait(self.interval):
            self.sample()

    def sample(self):
        self.peak_kb = max(self.peak_kb, proc_status(self.pid, "VmHWM"))
        if self.descriptors:
            try:
                self.most_fds = max(self.most_fds, len(os.listdir("/proc/%d/fd" % self.pid)))
            except OSError:
                pass

    def stop(self):
        self.done.set()
        self.thread.join()


def run(cmd, descriptors=False, interval=0.25):
    """Runs a client to its end; returns (CPU seconds, peak resident MB, its output), with
    descriptors=True also the most descriptors it held."""
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    watch = Watch(proc.pid, interval, descriptors)
    out = proc.stdout.read()
    proc.stdout.close()
    # The process has closed its output, so it is about to end: a last sample before it is reaped.
    watch.sample()
    watch.stop()
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    cpu = usage.ru_utime + usage.ru_stime
    if descriptors:
        return cpu, watch.peak_kb / 1024.0, out, watch.most_fds
    return cpu, watch.peak_kb / 1024.0, out


def bare_receive(build, url, frames):
    """The bench's own minimal receiver (reads the socket, counts frames) over RTP/TCP:
    (CPU s, peak MB, frames)."""
    cpu, mem, out = run([str(Path(build) / "bench" / "bare_rtsp_receiver"), url, str(frames)])
    got = json.loads(out.decode().strip().splitlines()[-1])["frames"] if out.strip() else 0
    if got < frames:
        sys.exit("the bare receiver got %d of %d frames" % (got, frames))
    return cpu, mem, got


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
    if "bare" in per:
        print("ratio cpu-per-frame vs bare receiver: %.3f" % (per[subject] / per["bare"]))
    print("ratio cpu-per-frame vs ffmpeg: %.3f" % (per[subject] / per["ffmpeg"]))
    print("ratio cpu-per-frame vs gstreamer: %.3f" % (per[subject] / per["gstreamer"]))
    print("ratio peak-memory vs ffmpeg: %.3f" % (results[subject][1] / results["ffmpeg"][1]))
    print("ratio peak-memory vs gstreamer: %.3f" % (results[subject][1] / results["gstreamer"][1]))


class CameraSim:
    """camera-sim with a model and login admin/secret, on ports it picks; `ready` is its ready line.
    It ends when its standard input closes."""

    def __init__(self, model, work, *args):
        self.proc = subprocess.Popen([str(ROOT / "tools" / "camera-sim" / "camera-sim"), "--model", str(model),
                                      "--user", "admin", "--password", "secret", "--no-https",
                                      "--exit-on-stdin-eof"] + list(args),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     cwd=str(work))
        line = self.proc.stdout.readline()
        if not line:
            self.stop()
            sys.exit("camera-sim did not start")
        self.ready = json.loads(line)

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait(timeout=30)
