"""RTSP through the HTTP and HTTPS tunnel (the tunnel mode of tests/rtsp/rtsp_receive) against
GStreamer's RTSP server in camera-sim, which serves the tunnel on its RTSP port: H.264 and PCMU
arrive as over TCP, TLS in front with verification on and off, an HTTP/2-offering TLS front, a
redirect from the HTTP tunnel to the HTTPS one, and the legs' request heads as the server gets them."""
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

from camera_sim_process import SOURCE, CameraSim
import test_rtsp_layer as layer
from tunnel_fixture import HttpsRedirector, Listener, read_head, trusting_only, unshare_available

sys.path.insert(0, str(SOURCE / "tools" / "camera-sim"))
import certs  # noqa: E402
from tls_proxy import TlsProxy  # noqa: E402

PATH = "/cam/realmonitor?channel=1&subtype=0"


class RecordingRelay:
    """Relays each connection to the RTSP port and keeps the request head it began with."""

    def __init__(self, target):
        self.target = target
        self.heads = []
        self.listener = Listener(self._relay)
        self.port = self.listener.port

    def _relay(self, conn):
        head, rest = read_head(conn)
        self.heads.append(head)
        up = socket.create_connection(("127.0.0.1", self.target))
        up.sendall("\r\n".join(head).encode() + b"\r\n\r\n" + rest)

        def pump(a, b):
            try:
                while True:
                    data = a.recv(65536)
                    if not data:
                        break
                    b.sendall(data)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        t = threading.Thread(target=pump, args=(up, conn), daemon=True)
        t.start()
        pump(conn, up)
        t.join()
        up.close()


class TunnelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = CameraSim("--no-http", "--rtsp-tls", "--clip-seconds", "12", "--no-loop")
        cls.mount = next(m for m in cls.sim.media()["mounts"] if (m["channel"], m["subtype"]) == (1, 0))
        cls.tracks = {t["kind"]: t for t in cls.mount["tracks"]}
        cls.ca = cls.sim.ports["ca"]

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def receive(self, mode, tunnel_port=0, fragment="", trust_ca=False, seconds=str(layer.RECEIVE_SECONDS)):
        out = Path(tempfile.mkdtemp(prefix="tunnel-"))
        self.addCleanup(shutil.rmtree, out, True)
        cmd = layer.EMULATOR + [str(layer.RECEIVE), self.sim.url(1, 0) + fragment, mode, str(out),
                                "--seconds", seconds]
        if tunnel_port:
            cmd += ["--tunnel-port", str(tunnel_port)]
        if trust_ca:
            # The test's CA as the only trusted certificate, for this process alone.
            cmd = trusting_only(self.ca) + cmd
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=float(seconds) + 120)
        try:
            summary = layer.json.loads(r.stdout.strip().splitlines()[-1])
        except (IndexError, ValueError):
            raise AssertionError("rtsp_receive gave no summary: %s %s" % (r.stdout, r.stderr))
        return summary, out

    def check_stream(self, summary, out):
        self.assertFalse(summary["failed"], summary)
        self.assertEqual(summary["replies"], {"OPTIONS": 0, "DESCRIBE": 0, "SETUP": 0, "PLAY": 0, "TEARDOWN": 0},
                         summary)
        for t in summary["tracks"]:
            self.assertEqual((t["gaps"], t["dropped_units"], t["malformed"], t["truncated"]), (0, 0, 0, 0), t)
        # What the TCP transport is held to: every unit byte for byte from the first one served.
        layer.CodecTest.check_nal_units(self, summary, out, self.tracks["video"], "H264")
        layer.CodecTest.check_audio(self, summary, out, self.tracks["audio"], "PCMU")
        self.assertTrue(layer.track(summary, "video")["rtcp_synced"], summary)
        # Receiver reports go up the POST leg.
        self.assertGreater(sum(t["rr_sent"] for t in summary["tracks"]), 0, summary)

    def test_http_tunnel_carries_the_stream_as_tcp_does(self):
        relay = RecordingRelay(self.sim.ports["rtsp"])
        try:
            summary, out = self.receive("tunnel", relay.port)
            self.check_stream(summary, out)
            tcp, tcp_out = self.receive("tcp")
            self.check_stream(tcp, tcp_out)
        finally:
            relay.listener.close()
        gets = [h for h in relay.heads if h[0].startswith("GET ")]
        posts = [h for h in relay.heads if h[0].startswith("POST ")]
        self.assertEqual((len(gets), len(posts)), (1, 1), relay.heads)
        get, post = gets[0], posts[0]
        self.assertEqual(get[0], "GET %s HTTP/1.1" % PATH)
        cookie = next(l for l in get if l.startswith("x-sessioncookie: ")).split(": ", 1)[1]
        self.assertEqual(len(cookie), 22)
        self.assertNotIn("=", cookie)
        names = [l.split(":", 1)[0] for l in get[1:]]
        own = ["User-Agent", "CSeq", "x-sessioncookie", "Accept", "Pragma", "Cache-Control"]
        self.assertEqual([n for n in names if n in own], own, get)
        self.assertIn("Accept: application/x-rtsp-tunnelled", get)
        # The server answers HTTP/1.1: the POST is HTTP/1.1 with the tunnel's false length, never chunked.
        self.assertEqual(post[0], "POST %s HTTP/1.1" % PATH)
        self.assertIn("x-sessioncookie: " + cookie, post)
        self.assertIn("Content-Length: 32767", post)
        self.assertIn("Content-Type: application/x-rtsp-tunnelled", post)
        self.assertFalse([l for l in post if l.lower().startswith(("transfer-encoding", "expect"))], post)

    def test_https_tunnel_verifies_the_certificate_unless_the_camera_says_off(self):
        rtsps = self.sim.ports["rtsps"]
        summary, _ = self.receive("tunnels", rtsps)
        self.assertTrue(summary["failed"], summary)
        self.assertIn("transport error 60", " ".join(summary["log"]), summary)

        summary, out = self.receive("tunnels", rtsps, fragment="#tlsverify=off")
        self.check_stream(summary, out)

        if not unshare_available():
            self.skipTest("no user namespaces: cannot trust the test's CA for one process")
        summary, out = self.receive("tunnels", rtsps, trust_ca=True)
        self.check_stream(summary, out)

    def test_tls_front_that_prefers_http2_still_gets_http1(self):
        workdir = tempfile.mkdtemp(prefix="tunnel-h2-")
        cert, key = certs.make_certificate(workdir)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(str(cert), str(key))
        ctx.set_alpn_protocols(["h2", "http/1.1"])
        proxy = TlsProxy(ctx, self.sim.ports["rtsp"])
        try:
            summary, out = self.receive("tunnels", proxy.port, fragment="#tlsverify=off")
            self.check_stream(summary, out)
        finally:
            proxy.stop()
            shutil.rmtree(workdir, ignore_errors=True)

    def test_redirect_to_the_https_tunnel_is_followed(self):
        listener = HttpsRedirector(self.sim.ports["rtsps"])
        try:
            summary, out = self.receive("tunnel", listener.port, fragment="#tlsverify=off")
        finally:
            listener.close()
        self.check_stream(summary, out)
        self.assertIn(" Redirected to https ", summary["log"])
        # Only the GET met the redirect; the POST went straight to where the GET was answered.
        self.assertEqual(listener.seen, ["GET %s HTTP/1.1" % PATH])


if __name__ == "__main__":
    unittest.main()
