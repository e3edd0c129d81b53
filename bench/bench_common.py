"""Helpers shared by the benchmarks: measuring a client run, the bare, ffmpeg and GStreamer receivers,
and the figure and ratio lines."""
import ctypes
import json
import math
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools" / "camera-sim"))
sys.path.insert(0, str(ROOT / "tests" / "integration"))
import camera_sim_fixture  # noqa: E402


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


_LIBC = ctypes.CDLL(None, use_errno=True)


def proc_cpu(pid):
    """CPU seconds that a running process has used, its ended threads included, to the nanosecond
    (its CPU-time clock: the clock ticks of /proc/PID/stat are too coarse for a bare receiver's few
    milliseconds a second); None once it is gone."""
    clock = ctypes.c_int()  # clockid_t
    if _LIBC.clock_getcpuclockid(pid, ctypes.byref(clock)) != 0:
        return None
    try:
        return time.clock_gettime(clock.value)
    except OSError:
        return None


class Watch:
    """Samples a running process every `interval` seconds: its own peak resident size (VmHWM, which
    a Python parent's pages never enter), its most open descriptors and its CPU time."""

    def __init__(self, pid, interval=0.25, descriptors=False):
        self.pid, self.interval, self.descriptors = pid, interval, descriptors
        self.peak_kb = 0
        self.most_fds = 0
        self.started = time.monotonic()
        self.cpu = []  # (seconds since start, CPU seconds)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        while not self.done.wait(self.interval):
            self.sample()

    def sample(self):
        self.peak_kb = max(self.peak_kb, proc_status(self.pid, "VmHWM"))
        cpu = proc_cpu(self.pid)
        if cpu is not None:
            self.cpu.append((time.monotonic() - self.started, cpu))
        if self.descriptors:
            try:
                self.most_fds = max(self.most_fds, len(os.listdir("/proc/%d/fd" % self.pid)))
            except OSError:
                pass

    def stop(self):
        self.done.set()
        self.thread.join()

    def steady_rate(self, start, end):
        """CPU seconds per second between `start` and `end` seconds after the process started
        (or its last sample, when it ended before)."""
        span = [(t, cpu) for t, cpu in self.cpu if start <= t <= end]
        if len(span) < 2 or span[-1][0] - span[0][0] < 1.0:
            sys.exit("the steady span from %.0f s to %.0f s is too short to measure" % (start, end))
        rate = (span[-1][1] - span[0][1]) / (span[-1][0] - span[0][0])
        if not 0 <= rate <= os.cpu_count():
            sys.exit("the steady CPU came out as %.3f s per second on %d processors, which cannot be true"
                     % (rate, os.cpu_count()))
        return rate


def figure(value, what):
    """`value` when it can be true (finite, not negative); otherwise the benchmark fails."""
    if not math.isfinite(value) or value < 0:
        sys.exit("%s came out as %r, which cannot be true" % (what, value))
    return value


def ratio(value, to, what):
    """value / to, or the benchmark fails when either is not a figure that can be true or `to` is 0."""
    if figure(to, what) == 0:
        sys.exit("%s: nothing to compare with (0)" % what)
    return figure(value, what) / to


# Seconds from a client's start that the steady figures leave out: connecting, discovery, the
# wait for the first key frame.
WARMUP_SECONDS = 6.0


def steady_span(frames, fps):
    """The steady span of a client taking `frames` frames of a live stream: from the warm-up on to
    about its last frame (every client starts playing within the warm-up)."""
    return WARMUP_SECONDS, frames / float(fps)


def run(cmd, descriptors=False, interval=0.25, steady=None):
    """Runs a client to its end; returns (CPU seconds, peak resident MB, its output), with
    descriptors=True also the most descriptors it held, with steady=(start, end) also its CPU
    seconds per second over that span of its run (Watch.steady_rate)."""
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
    result = (cpu, watch.peak_kb / 1024.0, out)
    if descriptors:
        result += (watch.most_fds,)
    if steady:
        result += (watch.steady_rate(*steady),)
    return result


def bare_receive(build, url, frames, fps):
    """The bench's own minimal receiver (reads the socket, counts frames) over RTP/TCP:
    (CPU s, peak MB, frames, steady CPU s per s)."""
    cpu, mem, out, steady = run([str(Path(build) / "bench" / "bare_rtsp_receiver"), url, str(frames)],
                                steady=steady_span(frames, fps))
    got = json.loads(out.decode().strip().splitlines()[-1])["frames"] if out.strip() else 0
    if got < frames:
        sys.exit("the bare receiver got %d of %d frames" % (got, frames))
    return cpu, mem, got, steady


def ffmpeg_receive(url, frames, fps):
    """ffmpeg taking `frames` H.264 frames over RTP/TCP without decoding: (CPU s, peak MB, frames,
    steady CPU s per s)."""
    cpu, mem, _, steady = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url,
                               "-frames:v", str(frames), "-c", "copy", "-f", "null", "-"],
                              steady=steady_span(frames, fps))
    return cpu, mem, frames, steady


def gstreamer_receive(url, frames, fps):
    """rtspsrc and the H.264 depayloader taking `frames` frames over RTP/TCP: (CPU s, peak MB, frames,
    steady CPU s per s)."""
    cpu, mem, _, steady = run(["gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "protocols=tcp", "!",
                               "rtph264depay", "!", "fakesink", "num-buffers=%d" % frames],
                              steady=steady_span(frames, fps))
    return cpu, mem, frames, steady


def print_figures(results, subject, fps):
    """Prints each client's figures and `subject`'s ratios to the others; results maps a name to
    (CPU seconds, peak MB, frames, steady CPU seconds per second). The clients receive one live
    stream of `fps` frames a second, so the steady figures are per frame over the steady span;
    the whole-run figures include start-up and connecting, which weigh differently per client."""
    whole = {k: ratio(r[0], r[2], "%s cpu-per-1000-frames whole run" % k) * 1000.0 for k, r in results.items()}
    steady = {k: figure(r[3], "%s steady cpu" % k) / fps * 1000.0 for k, r in results.items()}
    for name, (cpu, mem, frames, _) in results.items():
        print("%s frames: %d frames" % (name, frames))
        print("%s cpu-per-1000-frames: %.3f s" % (name, steady[name]))
        print("%s cpu-per-1000-frames whole run: %.3f s" % (name, whole[name]))
        print("%s peak-memory: %.1f MB" % (name, mem))
    for other, label in (("bare", "bare receiver"), ("ffmpeg", "ffmpeg"), ("gstreamer", "gstreamer")):
        if other not in results:
            continue
        what = "ratio cpu-per-frame vs %s" % label
        print("%s: %.3f" % (what, ratio(steady[subject], steady[other], what)))
        what = "ratio cpu-per-frame whole run vs %s" % label
        print("%s: %.3f" % (what, ratio(whole[subject], whole[other], what)))
    for other in ("ffmpeg", "gstreamer"):
        what = "ratio peak-memory vs %s" % other
        print("%s: %.3f" % (what, ratio(results[subject][1], results[other][1], what)))


class CameraSim(camera_sim_fixture.CameraSim):
    """camera-sim with a model and login admin/secret, on ports it picks, started at once; `ready`
    is its ready line. A scale model's clips may take long to make the first time."""

    def __init__(self, model, *args):
        super().__init__("--user", "admin", "--password", "secret", "--no-https", *args, model=model,
                         ready_timeout=1800)
        self.start()
