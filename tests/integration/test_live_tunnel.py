"""Live H.264 with audio from camera-sim through the RTSP-over-HTTP tunnel, chosen by the camera
address's "transport=rtsph" option, through the real plug-in in plugin-host."""
import tempfile
import unittest

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess
from live_fixture import DEADLINE, audio_word, camera_url, frames, is_frame, video_word


class LiveTunnelTest(unittest.TestCase):
    def test_http_tunnel_carries_video_and_audio(self):
        with CameraSim("--user", "admin", "--password", "secret", "--rtsp-auth", "digest",
                       model=MODELS / "one-input.json") as sim, tempfile.TemporaryDirectory() as work:
            with HostProcess("--camera", camera_url(sim, "#transport=rtsph"), workdir=work) as host:
                main = video_word(1, 0, 0)
                host.wait_for(is_frame(main), timeout=DEADLINE, count=50)
                host.wait_for(is_frame(video_word(1, 0, 1)), timeout=DEADLINE, count=50)
                host.wait_for(is_frame(audio_word(1, 0), cls=2), timeout=DEADLINE, count=5)
                result = host.stop()
            video = frames(result.records, main)
            self.assertEqual(1, video[0]["frameType"])
            self.assertEqual({64}, {r["codec"] for r in video})
            opening = [t for t in result.log_texts() if t.startswith("Opening Input 1. Uri path: ")]
            self.assertTrue(opening and all(t.endswith("&unicast=true&proto=Onvif") for t in opening), opening)
            # Both legs went to the RTSP port, as the camera's tunnel.
            tunnelled = [r for r in sim.control("GET", "/rtsp/requests")["requests"] if r.get("tunnel")]
            self.assertTrue(any(r["method"] == "PLAY" for r in tunnelled), tunnelled[-5:])
            self.assertFalse(any("secret" in t for t in result.log_texts()))


if __name__ == "__main__":
    unittest.main()
