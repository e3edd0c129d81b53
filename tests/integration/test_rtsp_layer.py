"""The platform RTSP layer alone (tests/rtsp/rtsp_receive) against GStreamer's RTSP server
through camera-sim: every codec over TCP and UDP, logins, and loss and reordering through a
relay."""
import json
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import rtsp_media as media
from camera_sim_process import SOURCE, CameraSim
from rtsp_relay import LossyRelay

BUILD = Path(os.environ.get("RAVIK_BUILD", SOURCE / "build" / "native"))
EMULATOR = shlex.split(os.environ.get("RAVIK_EMULATOR", ""))
RECEIVE = BUILD / "tests" / "rtsp_receive"
MODEL = SOURCE / "tests" / "data" / "rtsp-layer-model.json"


# The server's BYE at the end of its clip ends a receive; this is only the bound for a session
# that never ends, far above a clip's length so that a slow start cannot cut the clip short.
RECEIVE_SECONDS = 60


def receive(url, transport, outdir, *extra):
    cmd = EMULATOR + [str(RECEIVE), url, transport, str(outdir), "--seconds", str(RECEIVE_SECONDS)] + list(extra)
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=RECEIVE_SECONDS + 120)
    try:
        return json.loads(r.stdout.strip().splitlines()[-1])
    except (IndexError, ValueError):
        raise AssertionError("rtsp_receive gave no summary: %s %s" % (r.stdout, r.stderr))


def track(summary, medium):
    return next(t for t in summary["tracks"] if t["medium"] == medium)


class CodecTest(unittest.TestCase):
    """One camera-sim serving every codec; each mount over TCP and over UDP."""

    @classmethod
    def setUpClass(cls):
        cls.sim = CameraSim("--model", str(MODEL), "--no-http", "--no-loop")
        cls.mounts = {(m["channel"], m["subtype"]): m for m in cls.sim.media()["mounts"]}

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def run_mount(self, channel, subtype, transport):
        out = Path(tempfile.mkdtemp(prefix="rtsp-layer-"))
        self.addCleanup(shutil.rmtree, out, True)
        summary = receive(self.sim.url(channel, subtype), transport, out)
        self.assertFalse(summary["failed"], summary)
        # The server's BYE at the end of the clip ends the session with TEARDOWN.
        self.assertEqual(summary["replies"], {"OPTIONS": 0, "DESCRIBE": 0, "SETUP": 0, "PLAY": 0, "TEARDOWN": 0},
                         summary)
        tracks = {t["kind"]: t for t in self.mounts[(channel, subtype)]["tracks"]}
        return summary, out, tracks

    def check_nal_units(self, summary, out, served, codec):
        self.assertEqual(track(summary, "video")["codec"], codec)
        got = media.pieces(out / "video.bin")
        want = media.file_nal_units(served["file"], codec)
        inserted = media.INSERTED[codec]
        got_slices = [u for u in got if media.nal_type(u, codec) not in inserted]
        want_slices = [u for u in want if media.nal_type(u, codec) not in inserted]
        self.assertGreater(len(got_slices), 0.9 * len(want_slices), summary)
        # Byte for byte, in order, from the first unit the server sent.
        self.assertEqual(got_slices, want_slices[:len(got_slices)])
        self.assertTrue({u for u in got if media.nal_type(u, codec) in inserted - {9, 35}} <=
                        {u for u in want if media.nal_type(u, codec) in inserted})

    def check_audio(self, summary, out, served, codec, transform=lambda b: b):
        self.assertEqual(track(summary, "audio")["codec"], codec)
        got = b"".join(media.pieces(out / "audio.bin"))
        want = transform(media.wav_data(served["file"]))
        self.assertGreater(len(got), 0.8 * len(want), summary)
        self.assertEqual(got, want[:len(got)])

    def test_h264_and_pcmu(self):
        for transport in ("tcp", "udp"):
            with self.subTest(transport=transport):
                summary, out, tracks = self.run_mount(1, 0, transport)
                self.check_nal_units(summary, out, tracks["video"], "H264")
                self.check_audio(summary, out, tracks["audio"], "PCMU")
                self.assertTrue(track(summary, "video")["rtcp_synced"], summary)

    def test_h265_and_pcma(self):
        for transport in ("tcp", "udp"):
            with self.subTest(transport=transport):
                summary, out, tracks = self.run_mount(1, 1, transport)
                self.check_nal_units(summary, out, tracks["video"], "H265")
                self.check_audio(summary, out, tracks["audio"], "PCMA")

    def test_jpeg_and_l16(self):
        def big_endian(b):
            return b"".join(b[i + 1:i + 2] + b[i:i + 1] for i in range(0, len(b) - 1, 2))
        for transport in ("tcp", "udp"):
            with self.subTest(transport=transport):
                summary, out, tracks = self.run_mount(2, 0, transport)
                self.assertEqual(track(summary, "video")["codec"], "JPEG")
                images = media.pieces(out / "video.bin")
                spec = tracks["video"]["spec"]
                self.assertGreaterEqual(len(images), 0.9 * spec["fps"] * spec["seconds"], summary)
                for i in (0, len(images) // 2, len(images) - 1):
                    path = out / ("image%d.jpg" % i)
                    path.write_bytes(images[i])
                    self.assertEqual(media.jpeg_size(path), (spec["width"], spec["height"]))
                    self.assertTrue(media.jpeg_decodes(path), "image %d does not decode" % i)
                self.check_audio(summary, out, tracks["audio"], "L16", big_endian)

    def test_mpeg4_and_g726(self):
        for transport in ("tcp", "udp"):
            with self.subTest(transport=transport):
                summary, out, tracks = self.run_mount(2, 1, transport)
                self.assertEqual(track(summary, "video")["codec"], "MP4V-ES")
                vop = b"\x00\x00\x01\xb6"
                got = [p[p.find(vop):] for p in media.pieces(out / "video.bin") if vop in p]
                want = [p[p.find(vop):] for p in media.packet_data(tracks["video"]["file"], "v")]
                self.assertGreater(len(got), 0.9 * len(want), summary)
                self.assertEqual(got, want[:len(got)])
                self.assertEqual(track(summary, "audio")["codec"], "G726-32")
                audio = b"".join(media.pieces(out / "audio.bin"))
                seconds = tracks["audio"]["spec"]["seconds"]
                # 32 kbit/s: 4000 bytes a second, encoded by the server itself.
                self.assertGreater(len(audio), 0.8 * 4000 * seconds, summary)
                self.assertLess(len(audio), 1.2 * 4000 * seconds, summary)

    def test_h264_and_aac(self):
        for transport in ("tcp", "udp"):
            with self.subTest(transport=transport):
                summary, out, tracks = self.run_mount(3, 0, transport)
                self.check_nal_units(summary, out, tracks["video"], "H264")
                self.assertEqual(track(summary, "audio")["codec"], "MPEG4-GENERIC")
                got = media.pieces(out / "audio.bin")
                want = media.packet_data(tracks["audio"]["file"], "a")
                # The server's parser leaves out the encoder's first (priming) frame.
                self.assertIn(got[0], want[:2])
                start = want.index(got[0])
                self.assertGreater(len(got), 0.8 * len(want), summary)
                self.assertEqual(got, want[start:start + len(got)])


class LoginTest(unittest.TestCase):
    """GStreamer's Basic and Digest logins; a wrong password ends in 401 after one retry."""

    def check_login(self, mode):
        sim = CameraSim("--no-http", "--rtsp-auth", mode, "--user", "viewer", "--password", "s3cret",
                        "--clip-seconds", "3")
        try:
            out = Path(tempfile.mkdtemp(prefix="rtsp-login-"))
            self.addCleanup(shutil.rmtree, out, True)
            ok = receive(sim.url(1, 1), "tcp", out, "--user", "viewer", "--password", "s3cret", "--frames", "10")
            self.assertFalse(ok["failed"], ok)
            self.assertEqual(ok["replies"].get("PLAY"), 0, ok)
            bad = receive(sim.url(1, 1), "tcp", out, "--user", "viewer", "--password", "wrong")
            self.assertTrue(bad["failed"], bad)
            failed = [code for code in bad["replies"].values() if code != 0]
            self.assertEqual(failed, [401], bad)
        finally:
            sim.stop()

    def test_digest(self):
        self.check_login("digest")

    def test_basic(self):
        self.check_login("basic")


class LossTest(unittest.TestCase):
    """UDP through a relay that drops and swaps packets."""

    def test_reorder_and_loss(self):
        sim = CameraSim("--model", str(MODEL), "--no-http", "--no-loop")
        relay = None
        try:
            mount = next(m for m in sim.media()["mounts"] if (m["channel"], m["subtype"]) == (3, 0))
            relay = LossyRelay(sim.ports["rtsp"], drop_every=97, swap_every=13)
            out = Path(tempfile.mkdtemp(prefix="rtsp-loss-"))
            self.addCleanup(shutil.rmtree, out, True)
            summary = receive(sim.url(3, 0, relay.port), "udp", out)
            self.assertFalse(summary["failed"], summary)
            video = track(summary, "video")
            self.assertGreater(relay.swapped, 0)
            self.assertGreater(relay.dropped, 0)
            self.assertGreater(video["reordered"], 0, summary)
            self.assertGreater(video["gaps"], 0, summary)
            self.assertGreater(video["dropped_units"], 0, summary)
            served = {t["kind"]: t for t in mount["tracks"]}["video"]
            want = media.file_nal_units(served["file"], "H264")
            got = media.pieces(out / "video.bin")
            # Never a damaged unit: each one delivered is one of the file's, and they keep coming
            # after the losses, up to the end of the clip.
            wanted = set(want)
            damaged = [i for i, u in enumerate(got) if u not in wanted]
            self.assertEqual(damaged, [])
            slices = [u for u in want if media.nal_type(u, "H264") not in media.INSERTED["H264"]]
            self.assertIn(got[-1], slices[-5:])
            self.assertGreater(len(got), 0.5 * len(want))
        finally:
            if relay:
                relay.stop()
            sim.stop()


if __name__ == "__main__":
    unittest.main()
