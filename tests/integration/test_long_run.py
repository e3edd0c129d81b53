"""A long run: two minutes of camera-sim's default camera through the real plug-in in plugin-host,
past the end of its clips."""
import tempfile
import unittest

from camera_sim_fixture import CameraSim
from harness import HostProcess
from live_fixture import DEADLINE, camera_url, frame_ms, frames, is_frame, served, video_word

SIM_ARGS = ("--user", "admin", "--password", "secret")


class LongRunTest(unittest.TestCase):
    def test_two_minutes_of_the_default_camera_play_on_past_the_clips_end(self):
        seconds = 120
        with CameraSim(*SIM_ARGS) as sim, tempfile.TemporaryDirectory() as work:
            clip = served(sim, 0)["spec"]["seconds"]
            self.assertLess(clip, seconds, "the run must cross the clip's end")
            with HostProcess("--camera", camera_url(sim), workdir=work) as host:
                sources = (video_word(1, 0, 0), video_word(1, 0, 1))
                # Two minutes of stream time on each video stream: counted frames, not wall time.
                for source in sources:
                    host.wait_for(is_frame(source), timeout=DEADLINE + seconds, count=seconds * 25)
                result = host.stop()
            self.assertEqual(0, result.returncode, result.describe())
            self.assertEqual(0, result.summary["cameras"][0]["reconnects"], result.summary["cameras"])
            for source in sources:
                times = [frame_ms(r) for r in frames(result.records, source)]
                steps = [b - a for a, b in zip(times, times[1:])]
                self.assertGreaterEqual(times[-1] - times[0], (seconds - 1) * 1000)
                # The media's own times: no pause and no step back where the clip starts again (the
                # first RTCP report may move the times by a few milliseconds, less than a frame).
                where = "in stream %x at frame %d of %d" % (source, steps.index(max(steps)), len(times))
                self.assertLessEqual(max(steps), 1000, "a gap " + where)
                where = "in stream %x at frame %d of %d" % (source, steps.index(min(steps)), len(times))
                self.assertGreater(min(steps), -40, "time went back " + where)
            self.assertFalse(any("Streaming Error" in t or "timeout detected" in t for t in result.log_texts()))


if __name__ == "__main__":
    unittest.main()
