"""Live streams through the real plug-in in plugin-host with faults injected between camera-sim's
RTSP service and the plug-in: RTP loss over UDP and over TCP, an RTP clock that steps back, UDP
media from other ports than SETUP named, a server that refuses RTP over TCP, one that
announces no session timeout, a clock step that the next sender report undoes, and loss that
damages every key frame."""
import os
import re
import subprocess
import tempfile
import time
import unittest

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess
from live_fixture import DEADLINE, audio_word, camera_url, frame_ms, frames, is_frame, served, video_word
from rtsp_fault_relay import ClockStep, ClockStepUndone, FaultRelay, KeyFrameLoss, LossBursts, ReportShift

SIM_ARGS = ("--user", "admin", "--password", "secret")
MAIN = video_word(1, 0, 0)
MAIN_PATH = "cam/realmonitor?channel=1&subtype=0"
# The refusal line's status, not "461" anywhere: the port chosen at run time may hold those digits.
REFUSED_461 = "refused: 461 "
MAIN_VIDEO = MAIN_PATH + "/stream=0"
STEP_MS = 40  # the model's 25 frames a second

# What FFmpeg's H.264 decoder says (at -v info, not at -v error) of a damaged picture.
DAMAGE = re.compile(r"conceal|error while decoding|corrupt|decode_slice_header error|no frame!|"
                    r"left block unavailable|top block unavailable|out of range|missing picture",
                    re.IGNORECASE)


def decoder_complaints(path):
    out = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "info", "-i", path, "-f", "null", "-"],
                         capture_output=True, text=True, timeout=300)
    return [line for line in out.stderr.splitlines() if DAMAGE.search(line)]


def picture_digests(path):
    """The MD5 of every decoded picture, in order. A picture whose reference was lost decodes
    without a complaint but differs from every picture the camera's clip decodes to."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"],
                         capture_output=True, text=True, timeout=300, check=True)
    return [line.rsplit(",", 1)[1].strip() for line in out.stdout.splitlines() if line and not line.startswith("#")]


class StreamFaultsTest(unittest.TestCase):
    def run_through(self, relay_args, options="", count=250, wait=None):
        """camera-sim behind a relay with the faults given, plugin-host recording the main stream
        until `count` of its frames (or `wait(host, relay)`) arrived. Returns (result, relay,
        damage): damage is None without a recording, else the decoder's complaints and the
        recorded pictures that are none of the clip's."""
        with CameraSim(*SIM_ARGS, model=MODELS / "one-input.json") as sim, tempfile.TemporaryDirectory() as work:
            with FaultRelay(sim.ready["rtsp"], **relay_args) as relay:
                sim.control("POST", "/store", {"config": {"table.RTSP.Port": relay.port}})
                record = os.path.join(work, "record")
                with HostProcess("--camera", camera_url(sim, options), "--record", record,
                                 workdir=os.path.join(work, "host")) as host:
                    if wait:
                        wait(host, relay)
                    else:
                        host.wait_for(is_frame(MAIN), timeout=DEADLINE, count=count)
                    result = host.stop()
                path = os.path.join(record, "d1-c0-s0.h264")
                damage = None
                if os.path.exists(path):
                    clip = set(picture_digests(served(sim, 0)["file"]))
                    foreign = [i for i, d in enumerate(picture_digests(path)) if d not in clip]
                    damage = decoder_complaints(path) + ["picture %d is none of the clip's" % i for i in foreign]
        return result, relay, damage

    def assertWholePicturesOnly(self, options):
        loss = LossBursts(MAIN_VIDEO, period=2.3, burst=2, warmup=2.0)
        result, _, damage = self.run_through({"rtp_filter": loss}, options, count=300)
        self.assertEqual(0, result.returncode, result.describe())
        self.assertGreater(loss.bursts, 1)
        # No picture reached the server damaged: the recording decodes without a complaint, to
        # pictures of the camera's clip.
        self.assertIsNotNone(damage, "nothing recorded")
        self.assertEqual([], damage[:10])
        video = frames(result.records, MAIN)
        self.assertEqual(1, video[0]["frameType"])
        # Each gap a loss left in the delivered frames ends at a key frame, and there are gaps.
        resumed = [b for a, b in zip(video, video[1:]) if frame_ms(b) - frame_ms(a) > STEP_MS * 3 // 2]
        self.assertTrue(resumed, "no loss reached the plug-in")
        self.assertEqual({1}, {r["frameType"] for r in resumed})
        # One line for each burst that cost pictures, never more than there were bursts.
        lines = [t for t in result.log_texts() if MAIN_PATH in t and "video data lost" in t]
        self.assertTrue(lines)
        self.assertLessEqual(len(lines), loss.bursts)
        self.assertTrue(all(t.endswith("pictures dropped until the next key frame") for t in lines), lines[:3])

    def test_loss_over_udp_delivers_whole_pictures_only(self):
        self.assertWholePicturesOnly("#transport=udp")

    def test_loss_over_tcp_delivers_whole_pictures_only(self):
        self.assertWholePicturesOnly("")

    def test_an_rtp_clock_stepping_back_keeps_frame_times_monotonic(self):
        step = ClockStep(MAIN_VIDEO, after=6.0, seconds=5.0)

        def wait(host, relay):
            host.wait_for(is_frame(MAIN), timeout=DEADLINE, count=50)
            self.assertTrue(step.stepped.wait(DEADLINE), "the clock never stepped")
            before = len(frames(host.records, MAIN))
            host.wait_for(is_frame(MAIN), timeout=DEADLINE, count=before + 75)

        result, _, _ = self.run_through({"rtp_filter": step}, wait=wait)
        self.assertEqual(0, result.returncode, result.describe())
        times = [frame_ms(r) for r in frames(result.records, MAIN)]
        backward = [(i, a - b) for i, (a, b) in enumerate(zip(times, times[1:])) if b < a - STEP_MS]
        self.assertEqual([], backward)

    def test_a_clock_step_the_camera_undoes_leaves_no_lasting_offset(self):
        for options in ("", "#transport=udp"):
            for seconds in (10.0, -10.0):
                with self.subTest(transport=options or "tcp", step="back" if seconds > 0 else "forward"):
                    self.assertStepUndone(options, seconds)

    def assertStepUndone(self, options, seconds):
        step = ClockStepUndone(MAIN_VIDEO, after=4.0, seconds=seconds)
        video = []

        def lead(record):
            """How far a frame's time runs ahead of the camera's own, taken from the first frames
            (host record times count from the host's start)."""
            return frame_ms(record) - record["t"] - video[0]

        def wait(host, relay):
            first = host.wait_for(is_frame(MAIN), timeout=DEADLINE, count=25)
            video.append(sorted(frame_ms(r) - r["t"] for r in first)[12])
            self.assertTrue(step.undone.wait(DEADLINE), "no sender report after the step")
            since = host.records[-1]["t"]
            # The times meet the camera's own again, and stay with them (within 1.5 s of them: a
            # loaded or emulated host takes frames in at uneven times).
            met = host.wait_for(lambda r: is_frame(MAIN)(r) and r["t"] > since and abs(lead(r)) < 500,
                                timeout=DEADLINE)
            video.append(met)
            host.wait_for(lambda r: is_frame(MAIN)(r) and r["t"] > met["t"], timeout=DEADLINE, count=50)

        result, _, _ = self.run_through({"rtp_filter": step, "rtcp_filter": step.rtcp}, options, wait=wait)
        self.assertEqual(0, result.returncode, result.describe())
        main = frames(result.records, MAIN)
        times = [frame_ms(r) for r in main]
        self.assertEqual([], [(i, a - b) for i, (a, b) in enumerate(zip(times, times[1:])) if b < a])
        after = main[main.index(video[1]):]
        self.assertEqual([], [round(lead(r)) for r in after if abs(lead(r)) >= 1500][:5])
        lines = [t for t in result.log_texts() if MAIN_PATH in t and "clock stepped back" in t]
        self.assertEqual(1, len(lines), lines)
        self.assertIn(" - video clock stepped back ", lines[0])

    def test_a_first_report_moving_times_back_by_more_than_a_picture_keeps_them_monotonic(self):
        audio = audio_word(1, 0)
        for options in ("", "#transport=udp"):
            with self.subTest(transport=options or "tcp"):
                # Past the first sender reports (a second or more in), audio and video.
                result, _, _ = self.run_through({"rtcp_filter": ReportShift(-45)}, options, count=200)
                self.assertEqual(0, result.returncode, result.describe())
                for source, cls in ((MAIN, 1), (audio, 2)):
                    times = [frame_ms(r) for r in frames(result.records, source, cls)]
                    self.assertGreater(len(times), 10)
                    self.assertEqual([], [(i, b - a) for i, (a, b) in enumerate(zip(times, times[1:])) if b < a])

    def test_heavy_loss_keeps_the_session_while_media_arrives(self):
        for options in ("", "#transport=udp"):
            with self.subTest(transport=options or "tcp"):
                loss = KeyFrameLoss(MAIN_VIDEO)

                def wait(host, relay):
                    host.wait_for(is_frame(MAIN), timeout=DEADLINE)
                    # Well past the 10 s without a picture that would count as a dead connection.
                    loss.wait_damaged(15, DEADLINE)

                result, relay, _ = self.run_through({"rtp_filter": loss}, options, wait=wait)
                # Every picture is dropped for loss, so plugin-host finds the main stream not playing
                # at the end; the session itself stays.
                self.assertEqual(12, result.returncode, result.describe())
                self.assertIn("stream 0 was not playing", result.stderr)
                self.assertFalse([t for t in result.log_texts() if "timeout detected" in t])
                self.assertEqual(1, len([r for r in relay.requests if r[0] == "PLAY" and MAIN_PATH in r[2]]))
                self.assertTrue([t for t in result.log_texts() if MAIN_PATH in t and "video data lost" in t])

    def test_udp_media_from_other_ports_still_plays(self):
        result, _, damage = self.run_through({"other_source_ports": True}, "#transport=udp", count=100)
        self.assertEqual(0, result.returncode, result.describe())
        self.assertGreaterEqual(len(frames(result.records, MAIN)), 100)
        self.assertFalse(any("timeout detected" in t for t in result.log_texts()))
        self.assertEqual([], damage)

    def test_udp_media_from_other_ports_without_an_ssrc(self):
        """SETUP's reply names no SSRC and the media comes from ports other than it named: from
        the server's address the stream is taken from the port it comes from, from another
        address it is refused, and either is said once, with the address and port."""
        for source, plays in (("127.0.0.1", True), ("127.0.0.2", False)):
            with self.subTest(source=source):
                relay_args = {"other_source_ports": True, "source_host": source, "strip_ssrc": True}
                said = []

                def main_video_ports(relay):
                    return [port for track, port in relay.source_ports if track.endswith(MAIN_VIDEO)]

                def wait(host, relay):
                    if plays:
                        host.wait_for(is_frame(MAIN), timeout=DEADLINE, count=100)
                    else:
                        host.wait_for(lambda r: any("UDP media: RTP from %s:%d " % (source, port) in r.get("text", "")
                                                    for port in main_video_ports(relay)), timeout=DEADLINE)
                    said.extend(main_video_ports(relay))

                result, _, _ = self.run_through(relay_args, "#transport=udp", wait=wait)
                self.assertTrue(said, "no UDP media was sent")
                word = "taken from" if plays else "refused"
                lines = [t for t in result.log_texts() if "UDP media: RTP" in t and word in t]
                # Said once for each port the main video came from (a slow machine may open the
                # session again, from new ports).
                def naming(port):
                    return [t for t in lines if "%s:%d " % (source, port) in t or "%s:%d," % (source, port) in t]
                self.assertEqual([], [port for port in said if len(naming(port)) > 1], lines)
                named = [t for port in said for t in naming(port)]
                self.assertTrue(named, lines)
                if plays:
                    self.assertEqual(0, result.returncode, result.describe())
                    self.assertFalse(any("refused" in t for t in result.log_texts() if "UDP media" in t))
                else:
                    self.assertIn("not the server's address", named[0])
                    self.assertFalse(frames(result.records, MAIN))
                    # plugin-host's diagnosis gives the refusal, not the key-frame interval.
                    told = [r["diagnosis"] for r in result.records if r.get("camera") == 1 and "diagnosis" in r]
                    self.assertTrue(told, "no diagnosis")
                    self.assertIn("RTP from %s:" % source, told[-1])
                    self.assertNotIn("key-frame", told[-1])

    def test_a_server_refusing_tcp_says_why_once_per_series(self):
        def wait(host, relay):
            # Two attempts refused: the retry schedule goes on, and the line came with the first.
            relay.wait_request(lambda r: r[0] == "SETUP refused" and MAIN_PATH in r[2], DEADLINE, count=2)
            host.wait_for(lambda r: MAIN_PATH in r.get("text", "") and REFUSED_461 in r.get("text", ""),
                          timeout=DEADLINE)

        result, relay, _ = self.run_through({"refuse_tcp": True}, wait=wait)
        worded = [t for t in result.log_texts() if MAIN_PATH in t and REFUSED_461 in t]
        self.assertEqual(1, len(worded), worded)
        self.assertIn("RTSP SETUP refused: 461 Unsupported Transport (asked for RTP over TCP)", worded[0])
        self.assertIn("the camera address option transport=udp selects RTP over UDP", worded[0])
        self.assertFalse(frames(result.records, MAIN))

    def test_a_server_announcing_no_timeout_gets_a_keep_alive_within_a_minute(self):
        def wait(host, relay):
            host.wait_for(is_frame(MAIN), timeout=DEADLINE)
            _, played, _ = relay.wait_request(lambda r: r[0] == "PLAY" and MAIN_PATH in r[2], DEADLINE)
            # RTSP's default session timeout: a session without a request for 60 s is gone.
            relay.wait_request(lambda r: (r[0] in ("GET_PARAMETER", "SET_PARAMETER", "OPTIONS") and r[1] > played
                                          and MAIN_PATH in r[2]), 60.0)

        result, _, _ = self.run_through({"strip_timeout": True}, wait=wait)
        self.assertEqual(0, result.returncode, result.describe())


if __name__ == "__main__":
    unittest.main()
