"""The RTSP session driver under a stand-in owner (tests/tools/rtsp_session_probe) against
camera-sim's RTSP service, over TCP and UDP: the request walk, H.264 access units with their
parameter sets, frame times, teardown and reopen, keep-alives, and the camera going away."""
import json
import os
import select
import shlex
import subprocess
import time
import unittest
from pathlib import Path

from camera_sim_fixture import SOURCE, CameraSim

BUILD = Path(os.environ.get("RAVIK_BUILD", SOURCE / "build" / "native"))
EMULATOR = shlex.split(os.environ.get("RAVIK_EMULATOR", ""))
PROBE = BUILD / "tests" / "rtsp_session_probe"
WALK = ["OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"]


class Probe:
    """rtsp_session_probe as a child whose event lines can be awaited one by one."""

    def __init__(self, url, *args):
        self.proc = subprocess.Popen(EMULATOR + [str(PROBE), url] + list(args), stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.buffer = b""
        self.summary = None

    def next_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise AssertionError("no line from the probe within %s s" % timeout)
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError("the probe ended: %r" % self.buffer)
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        record = json.loads(line)
        if record.get("summary"):
            self.summary = record
        return record

    def wait_event(self, event, timeout=30):
        while True:
            record = self.next_line(timeout)
            if record.get("event") == event:
                return record
            if record.get("summary"):
                raise AssertionError("the probe ended before %s: %s" % (event, record))

    def finish(self, timeout=90):
        while not self.summary:
            self.next_line(timeout)
        self.proc.wait(10)
        self.proc.stdout.close()
        return self.summary


def run_probe(url, *args):
    # A loaded machine (or qemu) may take longer than the owner's 10 s to the first frame.
    return Probe(url, "--watchdog", "30", *args).finish()


def served_fps(sim, channel, subtype):
    for mount in sim.control("GET", "/media")["mounts"]:
        if mount["channel"] == channel and mount["subtype"] == subtype:
            return next(t for t in mount["tracks"] if t["kind"] == "video")["spec"]["fps"]
    raise AssertionError("no mount %d/%d" % (channel, subtype))


def rtsp_requests(sim, clear=False):
    return sim.control("GET", "/rtsp/requests" + ("?clear=1" if clear else ""))["requests"]


class SessionWalkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = CameraSim("--no-http", "--no-https").start()
        cls.fps = served_fps(cls.sim, 1, 0)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_walk_frames_teardown_and_reopen(self):
        for transport in ("tcp", "udp"):
            with self.subTest(transport=transport):
                rtsp_requests(self.sim, clear=True)
                args = ["--audio", "--frames", "60", "--sessions", "2"] + (["--udp"] if transport == "udp" else [])
                summary = run_probe(self.sim.rtsp_url(1, 0), *args)
                self.assertEqual(summary["failures"], [], summary)
                self.assertIn(2003, summary["warnings"], summary)
                self.assertEqual(len(summary["sessions"]), 2, summary)
                for s in summary["sessions"]:
                    self.assertEqual(s["codec"], "H264")
                    self.assertEqual(s["frames"], 60)
                    # Nothing before the first key frame; SPS and PPS in front of every key frame.
                    self.assertTrue(s["first_is_key"], s)
                    self.assertGreater(s["key_frames"], 1, s)
                    self.assertEqual(s["key_frames_with_parameter_sets"], s["key_frames"], s)
                    self.assertGreater(s["audio_frames"], 0, s)
                    # The served audio pieces are larger than the audio buffer's first size: the
                    # first piece is cut (warning 2003) and dropped, never delivered cut.
                    self.assertEqual(s["audio_frames_filling_the_buffer"], 0, s)
                    # Frame times advance with the served rate.
                    self.assertGreaterEqual(s["min_step_ms"], 0, s)
                    step = (s["last_ms"] - s["first_ms"]) / (s["frames"] - 1)
                    self.assertAlmostEqual(step, 1000.0 / self.fps, delta=0.1 * 1000.0 / self.fps)
                    self.assertLess(abs(s["first_ms"] / 1000.0 - time.time()), 60)

                requests = rtsp_requests(self.sim)
                methods = [r["method"] for r in requests]
                # Two sessions on their own connections: their requests may interleave.
                self.assertEqual(sorted(methods), sorted(WALK * 2), methods)
                first = methods[:5]
                self.assertEqual(first, WALK[:5], methods)
                self.assertTrue(all(r["status"] == 200 for r in requests), requests)
                setups = [r for r in requests if r["method"] == "SETUP"]
                self.assertTrue(setups[0]["uri"].endswith("/stream=0") and setups[1]["uri"].endswith("/stream=1"))
                want = "client_port=" if transport == "udp" else "RTP/AVP/TCP;unicast;interleaved="
                self.assertTrue(all(want in r["transport"] for r in setups), setups)

    def test_audio_disabled_sets_up_video_only(self):
        # Frames are not asked for here: GStreamer's server may hold a file pipeline whose audio
        # branch nobody set up, which is the camera side's business.
        rtsp_requests(self.sim, clear=True)
        summary = run_probe(self.sim.rtsp_url(1, 0), "--frames", "1000000", "--seconds", "3")
        self.assertEqual(summary["failures"], [], summary)
        self.assertEqual(summary["sessions"][0]["audio_frames"], 0)
        requests = rtsp_requests(self.sim)
        self.assertEqual([r["method"] for r in requests], ["OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"])
        self.assertTrue(requests[2]["uri"].endswith("/stream=0"), requests)


class KeepAliveTest(unittest.TestCase):
    TIMEOUT = 6

    def test_session_outlives_three_timeouts(self):
        with CameraSim("--no-http", "--no-https", "--clip-seconds", "40",
                       "--rtsp-session-timeout", str(self.TIMEOUT)) as sim:
            for transport in ("tcp", "udp"):
                with self.subTest(transport=transport):
                    rtsp_requests(sim, clear=True)
                    seconds = 3 * self.TIMEOUT + 2
                    summary = run_probe(sim.rtsp_url(1, 1), "--frames", "1000000", "--seconds", str(seconds),
                                        *(["--udp"] if transport == "udp" else []))
                    self.assertEqual(summary["failures"], [], summary)
                    self.assertEqual(len(summary["sessions"]), 1, summary)
                    s = summary["sessions"][0]
                    self.assertEqual(s["session_timeout"], self.TIMEOUT)
                    # Frames never stopped for a session's loss and reopening (which takes a
                    # timeout at least); a bound far above any stall a loaded machine makes.
                    self.assertLess(s["max_gap_ms"], self.TIMEOUT * 1000 // 2, s)
                    requests = rtsp_requests(sim)
                    alive = [r for r in requests if r["method"] in ("GET_PARAMETER", "SET_PARAMETER")]
                    self.assertGreaterEqual(len(alive), 3, requests)
                    self.assertTrue(all(r["status"] == 200 for r in requests), requests)
                    times = [r["time"] for r in requests if r["method"] in ("PLAY", "GET_PARAMETER",
                                                                             "SET_PARAMETER")]
                    self.assertLess(max(b - a for a, b in zip(times, times[1:])), self.TIMEOUT, times)


class CameraGoesAwayTest(unittest.TestCase):
    def test_failure_recorded_and_reopened(self):
        with CameraSim("--no-http", "--no-https") as sim:
            for transport in ("tcp", "udp"):
                with self.subTest(transport=transport):
                    probe = Probe(sim.rtsp_url(1, 1), "--frames", "1000000", "--seconds", "60",
                                  *(["--udp"] if transport == "udp" else []))
                    try:
                        self.assertEqual(probe.wait_event("playing")["session"], 1)
                        sim.control("POST", "/rtsp/stop")
                        failure = probe.wait_event("failure")
                        self.assertLess(failure["code"], 0, failure)
                        self.assertIn("Transport", failure["text"])
                        sim.control("POST", "/rtsp/start")
                        self.assertGreaterEqual(probe.wait_event("playing", timeout=60)["session"], 2)
                    finally:
                        probe.proc.terminate()
                        probe.proc.wait(10)
                        probe.proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
