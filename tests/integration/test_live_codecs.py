"""Every codec through the real plug-in in plugin-host, over RTSP with RTP over TCP and over UDP:
H.265 byte for byte with its parameter sets before every key frame, MJPEG and MPEG-4 decoding at
the served size and frame count, PCMU, PCMA and L16 as mu-law, G.726 in both bit orders cameras
send, and AAC, each audio decoding as the served 440 Hz tone."""
import concurrent.futures
import json
import os
import tempfile
import unittest
from pathlib import Path

import audio_media as audio
import rtsp_media as media
from camera_sim_fixture import CameraSim
from harness import HostProcess
from live_fixture import (DEADLINE, audio_word, camera_url, frame_ms, frames, is_frame, probe_frames, served,
                          video_word)

SIM_ARGS = ("--user", "admin", "--password", "secret", "--no-https")
# Sessions end with the clip; the test stops well before that (devices start some seconds apart),
# so each recording holds one session.
CLIP_SECONDS = 30
RECORD_SECONDS = 3


def video(codec, width=160, height=120, fps=10):
    return {"codec": codec, "width": width, "height": height, "fps": fps, "gop": fps * 2, "bitrate": 256,
            "seconds": CLIP_SECONDS}


def sound(codec, rate=8000, **extra):
    return dict({"codec": codec, "rate": rate, "seconds": CLIP_SECONDS}, **extra)


# One camera per audio codec (the plug-in streams a camera's first input, and audio rides on its
# main stream); the video codecs share them. name: (streams, camera options).
CAMERAS = {
    "h265-pcmu": [{"video": video("H.265", 320, 240, 25), "audio": sound("PCMU")},
                  {"video": video("MJPG", 320, 240, 10)}],
    "mpeg4-pcma": [{"video": video("MPEG4", 320, 240, 25), "audio": sound("PCMA")}],
    "l16": [{"video": video("H.264"), "audio": sound("L16")}],
    "aac": [{"video": video("H.264"), "audio": sound("AAC", 16000)}],
    "g726-aal2": [{"video": video("H.264"), "audio": sound("G726", bit_order="aal2")}],
    "g726-rfc3551": [{"video": video("H.264"), "audio": sound("G726", bit_order="rfc3551")}],
}
# The plug-in's devices, numbered from 1: camera and its address options.
DEVICES = [("h265-pcmu", ""), ("mpeg4-pcma", ""), ("l16", ""), ("aac", ""), ("g726-aal2", ""),
           ("g726-rfc3551", "#g726=rfc3551"), ("g726-rfc3551", "")]


def model(name, streams):
    return {"description": "codec tour: " + name,
            "device": {"type": "RVK-IPC-T0002", "version": "2.600.1 build:2024-03-11", "vendor": "General",
                       "serial": "RVKCT" + name, "video_standard": "PAL", "max_extra_streams": len(streams) - 1},
            "alarm": {"inputs": 0, "outputs": 0},
            "inputs": [{"streams": streams}]}


class LiveCodecTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.models = tempfile.TemporaryDirectory(prefix="codec-models-")
        cls.sims = {}
        for name, streams in CAMERAS.items():
            path = Path(cls.models.name) / (name + ".json")
            path.write_text(json.dumps(model(name, streams)))
            cls.sims[name] = CameraSim(*SIM_ARGS, model=path)
        try:
            with concurrent.futures.ThreadPoolExecutor(len(cls.sims)) as pool:
                list(pool.map(lambda sim: sim.start(), cls.sims.values()))
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for sim in cls.sims.values():
            sim.stop()
        cls.models.cleanup()

    def record(self, transport, work):
        """Runs every device until each stream has RECORD_SECONDS of frames; the host's result."""
        args = []
        for name, options in DEVICES:
            args += ["--camera", camera_url(self.sims[name], "#transport=" + transport + options)]
        with HostProcess(*args, "--record", os.path.join(work, "record"), workdir=os.path.join(work, "host")) as host:
            for device, (name, _) in enumerate(DEVICES, 1):
                for stream, spec in enumerate(CAMERAS[name]):
                    host.wait_for(is_frame(video_word(device, 0, stream)), timeout=DEADLINE,
                                  count=spec["video"]["fps"] * RECORD_SECONDS)
                host.wait_for(is_frame(audio_word(device, 0), cls=2), timeout=DEADLINE, count=3)
            result = host.stop()
        self.assertEqual(0, result.returncode, result.describe())
        return result

    def recording(self, result, device, channel, stream, extension):
        entry = result.summary["streams"]["%d/%d/%d" % (device, channel, stream)]
        self.assertTrue(entry["file"].endswith(extension), entry)
        self.assertEqual(len(frames(result.records, video_word(device, 0, stream) if channel < 16
                                    else audio_word(device, 0))), entry["frames"])
        return Path(entry["file"])

    def assertTone(self, result, device, samples, rate, what, frame_samples=lambda r: r["bytes"]):
        """A clean tone after the stream's first half second: the audio buffer starts at 1 KiB and
        grows when a piece does not fit, so the first pieces of a session may be dropped (a gap in
        the tone); an AAC decoder starts without the unit before."""
        sound = frames(result.records, audio_word(device, 0), cls=2)
        settled = frame_ms(sound[0]) + 500
        skip = sum(frame_samples(r) for r in sound if frame_ms(r) < settled)
        shares = audio.tone_blocks(samples[skip:], rate)
        self.assertGreater(len(shares), 1.5 * 2 * 440 / 11, "%s: under 1.5 seconds of sound" % what)
        # A lost or repeated piece leaves a block below 0.8; the tone decoded clean is above 0.99
        # (AAC's above 0.97), G.726 in the wrong bit order around 0.94.
        self.assertGreater(min(shares), 0.97, "%s: not a clean 440 Hz tone" % what)

    def check_h265(self, result, sim):
        path = self.recording(result, 1, 0, 0, ".h265")
        got = media.split_annexb(path.read_bytes())
        want = media.file_nal_units(served(sim, 0)["file"], "H265")
        inserted = media.INSERTED["H265"]
        got_slices = [u for u in got if media.nal_type(u, "H265") not in inserted]
        want_slices = [u for u in want if media.nal_type(u, "H265") not in inserted]
        self.assertGreaterEqual(len(got_slices), 25 * RECORD_SECONDS)
        # Byte for byte, in order, from the clip's first frame.
        self.assertEqual(got_slices, want_slices[:len(got_slices)])
        parameter_sets = {u for u in want if media.nal_type(u, "H265") in (32, 33, 34)}
        irap = [i for i, u in enumerate(got) if 16 <= media.nal_type(u, "H265") <= 21]
        self.assertGreaterEqual(len(irap), RECORD_SECONDS // 2)
        self.assertEqual(0, irap[0] - 3, "the recording opens with the parameter sets")
        for i in irap:
            self.assertEqual([32, 33, 34], [media.nal_type(u, "H265") for u in got[i - 3:i]], "before unit %d" % i)
            self.assertTrue(set(got[i - 3:i]) <= parameter_sets)

    def check_decodes(self, result, device, stream, extension, sim):
        path = self.recording(result, device, 0, stream, extension)
        spec = served(sim, stream)["spec"]
        width, height, decoded = probe_frames(path)
        self.assertEqual((spec["width"], spec["height"], result.summary["streams"]["%d/0/%d" % (device, stream)]
                          ["frames"]), (width, height, decoded), path.name)

    def check_transport(self, transport):
        with tempfile.TemporaryDirectory() as work:
            result = self.record(transport, work)
            sims = self.sims
            self.check_h265(result, sims["h265-pcmu"])
            self.check_decodes(result, 1, 1, ".mjpeg", sims["h265-pcmu"])
            self.check_decodes(result, 2, 0, ".m4v", sims["mpeg4-pcma"])

            # Every audio frame is marked as audio; PCMU, PCMA and L16 all arrive as mu-law.
            self.assertEqual({128}, {r["codec"] for r in frames(result.records, cls=2)})
            for device, name in ((1, "PCMU"), (2, "PCMA"), (3, "L16")):
                data = self.recording(result, device, 16, 0, ".ulaw").read_bytes()
                self.assertTone(result, device, audio.mulaw_decode(data), 8000, name)

            aac = self.recording(result, 4, 16, 0, ".aac")
            spec = served(sims["aac"], 0, "audio")["spec"]
            adts = aac.with_suffix(".adts")
            adts.write_bytes(audio.adts(audio.au_units(aac.read_bytes()), spec["rate"], 1))
            self.assertEqual(result.summary["streams"]["4/16/0"]["frames"], audio.count_audio_frames(adts))
            # Each unit is 1024 samples, whatever its size in bytes.
            decoded = audio.ffmpeg_samples(["-f", "aac"], adts.read_bytes())
            self.assertTone(result, 4, decoded, spec["rate"], "AAC", lambda r: 1024)

            # G.726 reaches the server in RFC 3551 order: an AAL2 camera's code words repacked, an
            # RFC 3551 camera's left as they are when its address says so.
            for device, what in ((5, "G.726 aal2"), (6, "G.726 rfc3551 with g726=rfc3551")):
                data = self.recording(result, device, 16, 0, ".g726").read_bytes()
                self.assertTone(result, device, audio.g726_decode(data), 8000, what, lambda r: r["bytes"] * 2)
            wrong = audio.g726_decode(self.recording(result, 7, 16, 0, ".g726").read_bytes())
            shares = sorted(audio.tone_blocks(wrong, 8000))
            self.assertLess(shares[len(shares) // 2], 0.97, "an RFC 3551 camera without the option is repacked")

    def test_tcp(self):
        self.check_transport("tcp")

    def test_udp(self):
        self.check_transport("udp")


if __name__ == "__main__":
    unittest.main()
