"""Live video and audio from camera-sim through the real plug-in in plugin-host: both streams and
the audio with their addresses, codecs and frame types, the recording, the RTSP service going away
and coming back, and four cameras on one loop."""
import os
import tempfile
import unittest

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess, parse_document
from live_fixture import (DEADLINE, audio_word, camera_url, channel_status, frame_ms, frames, is_frame,
                          leading_nal_types, probe_frames, served, status_root, video_word)

SIM_ARGS = ("--user", "admin", "--password", "secret")


class LiveStreamTest(unittest.TestCase):
    def assertNoFrameLost(self, video, step=40):
        # A lost frame leaves a double step. Times are whole milliseconds, and the times before the
        # first RTCP report are estimates that the report may move by a few milliseconds.
        steps = [frame_ms(b) - frame_ms(a) for a, b in zip(video, video[1:])]
        self.assertLess(max(steps), step * 3 // 2, "a frame is missing")
        span = frame_ms(video[-1]) - frame_ms(video[0])
        self.assertLessEqual(abs(span / step + 1 - len(video)), 2)

    def test_both_streams_and_audio_reach_the_server(self):
        with CameraSim(*SIM_ARGS, model=MODELS / "one-input.json") as sim, \
                tempfile.TemporaryDirectory() as work:
            record = os.path.join(work, "record")
            with HostProcess("--camera", camera_url(sim), "--record", record, workdir=os.path.join(work, "host")) as host:
                main, extra, audio = video_word(1, 0, 0), video_word(1, 0, 1), audio_word(1, 0)
                # Eight seconds of stream time on each video stream, and audio.
                host.wait_for(is_frame(main), timeout=DEADLINE, count=200)
                host.wait_for(is_frame(extra), timeout=DEADLINE, count=200)
                host.wait_for(is_frame(audio, cls=2), timeout=DEADLINE, count=10)
                result = host.stop()
            self.assertEqual(0, result.returncode, result.describe())
            records = result.records
            for source, stream in ((main, 0), (extra, 1)):
                video = frames(records, source)
                self.assertEqual({64}, {r["codec"] for r in video})
                self.assertEqual(1, video[0]["frameType"], "the first frame is a key frame")
                self.assertTrue({r["frameType"] for r in video} <= {1, 2})
                self.assertEqual({0}, {r["flags"] for r in video})
                # One connection document comes before the stream's first frame, and no other.
                first = records.index(video[0])
                connected = [i for i, r in enumerate(records)
                             if (channel_status(r, stream) is not None and channel_status(r, stream).get("Connected") == "1")]
                self.assertEqual(1, len(connected))
                self.assertLess(connected[0], first)
                self.assertNoFrameLost(video)
            sound = frames(records, audio, cls=2)
            self.assertEqual({128}, {r["codec"] for r in sound})
            # Extra streams carry no audio.
            self.assertEqual({audio}, {r["source"] for r in frames(records, cls=2)})

            # The recorded main stream starts with its parameter sets and decodes at the served size
            # and frame count.
            path = os.path.join(record, "d1-c0-s0.h264")
            self.assertEqual([7, 8, 5], leading_nal_types(path))
            spec = served(sim, 0)["spec"]
            width, height, decoded = probe_frames(path)
            self.assertEqual((spec["width"], spec["height"]), (width, height))
            video = frames(records, main)
            stream_seconds = (frame_ms(video[-1]) - frame_ms(video[0])) / 1000.0
            self.assertLessEqual(abs(decoded - (stream_seconds * spec["fps"] + 1)), spec["fps"])
            summary = result.summary["streams"]
            self.assertEqual(len(video), summary["1/0/0"]["frames"])
            self.assertEqual("video", summary["1/0/1"]["kind"])
            self.assertEqual("audio", summary["1/16/0"]["kind"])

            # The last device description (not a status document) names the camera's audio with its format and address.
            described = [d for r in records if "<Devices" in (r.get("document") or "")
                         for d in parse_document(r["document"]).iter("Device")
                         if d.get("Number") == "1" and d.get("ipAddress")]
            self.assertTrue(described)
            channel = described[-1].find("Codec/Encoder/AudioChannel")
            self.assertIsNotNone(channel, "no audio channel described")
            self.assertEqual({"Number": "0", "Enabled": "1", "Standard": "0", "SampleRate": "8000",
                              "ID": str(audio_word(1, 0))},
                             {k: v for k, v in channel.attrib.items() if k != "BufSizeSamples"})
            self.assertGreaterEqual(int(channel.get("BufSizeSamples")), 1)
            self.assertEqual("Channel", described[-1].find("Codec/Encoder")[-1].tag)
            audio_input = described[-1].find("Audio/Input")
            self.assertEqual("0", audio_input.get("Number"))
            self.assertTrue(audio_input.get("Name"))
            self.assertEqual("0", audio_input.find("Schedule/Entry").get("Record"))

            # The opening line names the address without the password.
            # (Both streams open; a stream the camera let fall silent may open once more.)
            opening = [t for t in result.log_texts() if t.startswith("Opening Input 1. Uri path: ")]
            self.assertGreaterEqual(len(opening), 2)
            self.assertFalse(any("secret" in t for t in result.log_texts()))
            # The extra stream's configuration restarts the input's streams; that restart is no
            # failed attempt, so no stream waits out a retry delay.
            attempts = [t for t in result.log_texts() if t.startswith("Socket[Media] Attempting open at ")]
            self.assertGreaterEqual(len(attempts), 2)
            self.assertEqual({"Socket[Media] Attempting open at 0"}, set(attempts))

    def test_frame_times_run_with_the_camera_clock_from_the_first_frames(self):
        # Before the first RTCP sender report (a second or more in) the times are the plug-in's
        # own estimates; afterwards they are the camera's. Each stream's times, less its media
        # time (40 ms a picture, 8 samples a millisecond of mu-law audio), stay put across the
        # report, so the streams are in step with each other from the start.
        for options in ("", "#transport=udp"):
            with self.subTest(transport=options or "tcp"), CameraSim(*SIM_ARGS, model=MODELS / "one-input.json") as sim, \
                    tempfile.TemporaryDirectory() as work:
                main, extra, audio = video_word(1, 0, 0), video_word(1, 0, 1), audio_word(1, 0)
                with HostProcess("--camera", camera_url(sim, options), workdir=work) as host:
                    host.wait_for(is_frame(main), timeout=DEADLINE, count=200)
                    host.wait_for(is_frame(extra), timeout=DEADLINE, count=200)
                    host.wait_for(is_frame(audio, cls=2), timeout=DEADLINE, count=40)
                    result = host.stop()
                for source in (main, extra):
                    video = frames(result.records, source)
                    self.assertNoFrameLost(video)
                    times = [frame_ms(r) for r in video]
                    self.assertEqual([], [(i, b - a) for i, (a, b) in enumerate(zip(times, times[1:])) if b < a])
                    # Pictures the server held back and sent in a burst at the start come late;
                    # the first picture sent on time sets the times of all that follow.
                    self.assertSteady([t - 40 * i for i, t in enumerate(times)][2:])
                sound = frames(result.records, audio, cls=2)
                samples = [sum(r["bytes"] for r in sound[:i]) for i in range(len(sound))]
                self.assertSteady([frame_ms(r) - n // 8 for r, n in zip(sound, samples)])

    def assertSteady(self, offsets):
        """Times less media times that keep close to the last (the camera's own): an estimate from
        arrival, however loaded the machine, is nearer than the picture interval they once missed by."""
        # 25 ms: below the 40 ms picture interval, with room for an emulated or loaded host.
        self.assertEqual([], [(i, o - offsets[-1]) for i, o in enumerate(offsets) if abs(o - offsets[-1]) > 25][:5])

    def test_rtsp_service_killed_mid_stream_reconnects(self):
        with CameraSim(*SIM_ARGS, model=MODELS / "one-input.json") as sim, \
                tempfile.TemporaryDirectory() as work:
            with HostProcess("--camera", camera_url(sim), workdir=work) as host:
                main = video_word(1, 0, 0)
                host.wait_for(is_frame(main), timeout=DEADLINE, count=25)
                sim.control("POST", "/rtsp/stop")
                lost = host.wait_for(lambda r: (channel_status(r, 0) is not None
                                                and channel_status(r, 0).get("Connected") == "0"), timeout=DEADLINE)
                before = len(frames(host.records, main))
                # Silence (or the refused reconnect) stops the stream and says so.
                host.wait_for(lambda r: r.get("class") == 64 and r.get("level") == 75 and (
                    r.get("text") == "Input 1 - RTSP Connection timeout detected. Attempting to reconnect"
                    or r.get("text") == "127.0.0.1 - Streaming Error detected"), timeout=DEADLINE)
                sim.control("POST", "/rtsp/start")
                again = host.wait_for(is_frame(main), timeout=DEADLINE, count=before + 25)
                self.assertEqual(1, again[before]["frameType"], "the reopened stream starts with a key frame")
                result = host.stop()
            # The HTTP side stayed connected meanwhile: no new connection, no device status.
            after = result.records[result.records.index(lost):]
            self.assertFalse(any(r.get("text") == "127.0.0.1 Connected using http." for r in after))
            self.assertFalse(any(status_root(r) is not None and any(d.get("HttpStatus") is not None
                                                                    for d in status_root(r).iter("Device"))
                                 for r in after))
            reconnected = [r for r in result.records if channel_status(r, 0) is not None
                           and channel_status(r, 0).get("Connected") == "1"]
            self.assertEqual(2, len(reconnected))

    def test_four_cameras_for_a_minute_lose_no_frame(self):
        seconds = 60
        sims = [CameraSim(*SIM_ARGS, "--clip-seconds", "120", model=MODELS / "one-input.json") for _ in range(4)]
        try:
            for sim in sims:
                sim.start()
            with tempfile.TemporaryDirectory() as work:
                args = []
                for sim in sims:
                    args += ["--camera", camera_url(sim)]
                with HostProcess(*args, workdir=work) as host:
                    sources = [video_word(d, 0, s) for d in range(1, 5) for s in (0, 1)]
                    for source in sources:
                        host.wait_for(is_frame(source), timeout=DEADLINE)
                    # Every stream for the whole minute, measured from its own first frame.
                    for source in sources:
                        host.wait_for(is_frame(source), timeout=DEADLINE + seconds, count=seconds * 25)
                    result = host.stop()
            for source in sources:
                video = frames(result.records, source)
                self.assertEqual(1, video[0]["frameType"])
                self.assertNoFrameLost(video)
                self.assertGreaterEqual(len(video), seconds * 25)
            self.assertFalse(any("Streaming Error" in t or "timeout detected" in t for t in result.log_texts()))
        finally:
            for sim in sims:
                sim.stop()


if __name__ == "__main__":
    unittest.main()
