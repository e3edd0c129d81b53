"""Live streams through the real plug-in in plugin-host with faults injected between camera-sim's
RTSP service and the plug-in: RTP loss over UDP and over TCP, UDP media from other ports than
SETUP named, a server that refuses RTP over TCP, and one that announces no session timeout."""
import unittest

from fault_run import MAIN, MAIN_PATH, MAIN_VIDEO, REFUSED_461, STEP_MS, FaultRun
from live_fixture import DEADLINE, frame_ms, frames, is_frame
from rtsp_fault_relay import LossBursts


class StreamFaultsTest(FaultRun, unittest.TestCase):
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
