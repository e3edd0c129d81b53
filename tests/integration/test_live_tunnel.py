"""Live H.264 with audio from camera-sim through the RTSP-over-HTTP tunnel, chosen by the camera
address's "transport=rtsph" option, through the real plug-in in plugin-host; and through the HTTPS
tunnel that a camera's HTTP tunnel redirects to, with the certificate checked unless the camera's
address says "tlsverify=off"."""
import tempfile
import unittest

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess
from live_fixture import DEADLINE, audio_word, camera_url, frames, is_frame, video_word
import test_live_stream
from tunnel_fixture import HttpsRedirector, trusting_only, unshare_available

SIM_ARGS = ("--user", "admin", "--password", "secret", "--rtsp-auth", "digest")


class LiveTunnelTest(unittest.TestCase):
    assertNoFrameLost = test_live_stream.LiveStreamTest.assertNoFrameLost

    def assertPlays(self, records, device):
        for source in (video_word(device, 0, 0), video_word(device, 0, 1)):
            video = frames(records, source)
            self.assertEqual(1, video[0]["frameType"])
            self.assertEqual({64}, {r["codec"] for r in video})
            self.assertNoFrameLost(video)
        self.assertTrue(frames(records, audio_word(device, 0), cls=2))

    def wait_playing(self, host, device):
        host.wait_for(is_frame(video_word(device, 0, 0)), timeout=DEADLINE, count=50)
        host.wait_for(is_frame(video_word(device, 0, 1)), timeout=DEADLINE, count=50)
        host.wait_for(is_frame(audio_word(device, 0), cls=2), timeout=DEADLINE, count=5)

    def test_http_tunnel_carries_video_and_audio(self):
        with CameraSim(*SIM_ARGS, model=MODELS / "one-input.json") as sim, tempfile.TemporaryDirectory() as work:
            with HostProcess("--camera", camera_url(sim, "#transport=rtsph"), workdir=work) as host:
                self.wait_playing(host, 1)
                result = host.stop()
            self.assertPlays(result.records, 1)
            opening = [t for t in result.log_texts() if t.startswith("Opening Input 1. Uri path: ")]
            self.assertTrue(opening and all(t.endswith("&unicast=true&proto=Onvif") for t in opening), opening)
            # Both legs went to the RTSP port, as the camera's tunnel.
            tunnelled = [r for r in sim.control("GET", "/rtsp/requests")["requests"] if r.get("tunnel")]
            self.assertTrue(any(r["method"] == "PLAY" for r in tunnelled), tunnelled[-5:])
            self.assertFalse(any("secret" in t for t in result.log_texts()))

    def test_redirect_to_the_https_tunnel_checks_the_certificate_unless_the_camera_says_off(self):
        # Each camera's RTSP port is a listener that redirects the tunnel to the camera's TLS front.
        # Device numbers follow the --camera order: the camera whose certificate is the test's CA
        # (when this machine can trust it for one process), then two cameras whose certificates
        # nobody trusts, with verification on and with "tlsverify=off".
        trusted = unshare_available()
        sims = [CameraSim(*SIM_ARGS, "--rtsp-tls", model=MODELS / "one-input.json") for _ in range(2 + trusted)]
        redirectors = []
        try:
            for sim in sims:
                sim.start()
                redirectors.append(HttpsRedirector(sim.ready["rtsps"]))
                sim.control("POST", "/store", {"config": {"table.RTSP.Port": redirectors[-1].port}})
            options = (["#transport=rtsph"] if trusted else []) + ["#transport=rtsph", "#transport=rtsph&tlsverify=off"]
            args = [a for sim, o in zip(sims, options) for a in ("--camera", camera_url(sim, o))]
            playing = (1, 3) if trusted else (2,)
            checked = 2 if trusted else 1
            wrapper = trusting_only(sims[0].ready["ca"]) if trusted else ()
            with tempfile.TemporaryDirectory() as work, HostProcess(*args, workdir=work, wrapper=wrapper) as host:
                for device in playing:
                    self.wait_playing(host, device)
                host.wait_for(lambda r: r.get("text") == "127.0.0.1 - Streaming Error detected", timeout=DEADLINE)
                result = host.stop()
            refused = sims[checked - 1].control("GET", "/rtsp/requests")["requests"]
        finally:
            for r in redirectors:
                r.close()
            for sim in sims:
                sim.stop()
        for device in playing:
            self.assertPlays(result.records, device)
        # The camera whose certificate fails the check sends nothing: no RTSP request got through
        # its TLS front, though its tunnel was redirected there.
        self.assertFalse([r for r in frames(result.records) if (r["source"] >> 8) & 0xFF == checked])
        self.assertEqual([], refused)
        for r in redirectors:
            # Only the GETs met the redirect; each POST went straight to where its GET was answered.
            # (An empty head is a GET leg closed before it was sent: the extra stream's
            # configuration restarts the input's streams.)
            requests = [line for line in r.seen if line]
            self.assertTrue(requests)
            self.assertTrue(all(line.startswith("GET /cam/realmonitor?channel=1&subtype=") for line in requests),
                            requests)
        self.assertFalse(any("secret" in t for t in result.log_texts()))


if __name__ == "__main__":
    unittest.main()
