"""Frame times and activity through the real plug-in in plugin-host with faults injected between
camera-sim's RTSP service and the plug-in: an RTP clock that steps back, a clock step that the next
sender report undoes, a first report that moves the times back, and loss that damages every key
frame."""
import unittest

from fault_run import MAIN, MAIN_PATH, MAIN_VIDEO, STEP_MS, FaultRun
from live_fixture import DEADLINE, audio_word, frame_ms, frames, is_frame
from rtsp_fault_relay import ClockStep, ClockStepUndone, KeyFrameLoss, ReportShift


class StreamTimesTest(FaultRun, unittest.TestCase):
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


if __name__ == "__main__":
    unittest.main()
