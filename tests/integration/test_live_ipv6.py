"""A camera at an IPv6 literal: camera-sim bound to ::1 only, reached by the real plug-in in
plugin-host at http://USER:PASS@[::1]:PORT/, plays both streams and the audio over RTP over TCP,
RTP over UDP and the RTSP-over-HTTP tunnel, with the literal in brackets in every RTSP request."""
import socket
import tempfile
import unittest

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess
from live_fixture import DEADLINE, audio_word, camera_url, frames, is_frame, video_word
import test_live_stream

SIM_ARGS = ("--bind", "::1", "--user", "admin", "--password", "secret", "--rtsp-auth", "digest")

# Camera option, and what the SETUP requests that camera-sim logged must show.
TRANSPORTS = (
    ("tcp", "", lambda r: not r["tunnel"] and "RTP/AVP/TCP;unicast;interleaved=" in r["transport"]),
    ("udp", "#transport=udp", lambda r: not r["tunnel"] and "client_port=" in r["transport"]
     and "/TCP" not in r["transport"]),
    ("tunnel", "#transport=rtsph", lambda r: r["tunnel"] and "RTP/AVP/TCP" in r["transport"]),
)


def loopback_has_ipv6():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@unittest.skipUnless(loopback_has_ipv6(), "this machine's loopback has no IPv6 address ::1")
class LiveIpv6Test(unittest.TestCase):
    assertNoFrameLost = test_live_stream.LiveStreamTest.assertNoFrameLost

    def test_both_streams_play_over_every_transport(self):
        for name, option, chosen in TRANSPORTS:
            with self.subTest(transport=name), CameraSim(*SIM_ARGS, model=MODELS / "one-input.json") as sim, \
                    tempfile.TemporaryDirectory() as work:
                url = camera_url(sim, option)
                self.assertTrue(url.startswith("http://admin:secret@[::1]:"), url)
                with HostProcess("--camera", url, workdir=work) as host:
                    # A stream that fails says so at once: no need to wait out the deadline.
                    first = host.wait_for(lambda r: is_frame(video_word(1, 0, 0))(r) or (
                        r.get("class") == 64 and "Streaming Error detected" in r.get("text", "")), timeout=DEADLINE)
                    self.assertEqual(1, first["class"], first.get("text"))
                    for source in (video_word(1, 0, 0), video_word(1, 0, 1)):
                        host.wait_for(is_frame(source), timeout=DEADLINE, count=50)
                    host.wait_for(is_frame(audio_word(1, 0), cls=2), timeout=DEADLINE, count=5)
                    result = host.stop()
                requests = sim.control("GET", "/rtsp/requests")["requests"]
                self.assertEqual(0, result.returncode, result.describe())
                for source in (video_word(1, 0, 0), video_word(1, 0, 1)):
                    video = frames(result.records, source)
                    self.assertEqual(1, video[0]["frameType"])
                    self.assertEqual({64}, {r["codec"] for r in video})
                    self.assertNoFrameLost(video)
                self.assertTrue(frames(result.records, audio_word(1, 0), cls=2))
                self.assertFalse(any("Streaming Error" in t for t in result.log_texts()))
                # Every request named the camera by its bracketed literal, and both streams were
                # set up over the transport the camera address chose.
                prefix = "rtsp://[::1]:%d/cam/realmonitor?channel=1&subtype=" % sim.ready["rtsp"]
                self.assertTrue(requests)
                self.assertTrue(all(r["uri"].startswith(prefix) for r in requests), requests[:3])
                setups = [r for r in requests if r["method"] == "SETUP" and r["status"] == 200]
                self.assertTrue({"0", "1"} <= {r["uri"][len(prefix)] for r in setups}, setups)
                self.assertTrue(all(chosen(r) for r in setups), setups)
                opening = [t for t in result.log_texts() if t.startswith("Opening Input 1. Uri path: ")]
                self.assertTrue(opening and all(t.startswith("Opening Input 1. Uri path: rtsp://[::1]:")
                                                for t in opening), opening)


if __name__ == "__main__":
    unittest.main()
