"""plugin-host as a diagnostic against camera-sim and the real plug-in: each camera fault gives its
exit status, its plain-words line on stderr and a summary entry that names it; a healthy camera
exits 0; a stream the camera refuses is told with its RTSP status; the password is never printed unless asked; the saved devices file is 0600 and a second
run in the same work directory lists it; an https camera's redirect to http is not followed; a port
that speaks something else, a reset, a reply too large and a refused or endless redirect are each
told in words with their exit status; a stream down when the run ends fails it."""
import contextlib
import os
import re
import socket
import stat
import tempfile
import unittest

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess
from live_fixture import DEADLINE, channel_status, is_frame, video_word
from odd_peer import OddPeer
from rtsp_fault_relay import FaultRelay

# A password that must be percent-encoded in the address, and is found nowhere in the output.
PASSWORD = "Pw%7x-secret"
ENCODED = "Pw%257x-secret"
SIM_ARGS = ("--user", "admin", "--password", PASSWORD)
# Short, so a silent port is told long before the plug-in's own 60 s request time-out.
CONNECT_TIMEOUT = "4"


def url(scheme, port, login="admin:" + ENCODED + "@", host="127.0.0.1", options=""):
    return "%s://%s%s:%d/%s" % (scheme, login, host, port, options)


def closed_port():
    """A port nothing listens on (bound, then closed)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def diagnosis(fault):
    return lambda r: "diagnosis" in r and r.get("fault") == fault


# A libcurl code given as the whole explanation.
NUMBER_ALONE = re.compile(r"error [0-9]+ \(a libcurl code\)")


class HostDiagnosisTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = CameraSim(*SIM_ARGS, model=MODELS / "one-input.json")
        cls.sim.start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def tearDown(self):
        self.sim.control("POST", "/clear", {"faults": True, "requests": True})
        self.sim.control("POST", "/rtsp/start")

    def run_until(self, camera, predicate, *args, workdir=None):
        """Runs the host on one camera until a record matches, then stops it; its result."""
        with HostProcess("--camera", camera, "--connect-timeout", CONNECT_TIMEOUT, "--no-frame-lines", *args,
                         workdir=workdir) as host:
            host.wait_for(predicate, timeout=DEADLINE)
            return host.stop()

    def assertNoPassword(self, result):
        for output in (result.stdout, result.stderr):
            self.assertNotIn(PASSWORD, output)
            self.assertNotIn(ENCODED, output)

    def assertVerdict(self, result, status, fault, words):
        self.assertEqual(status, result.returncode, result.describe())
        self.assertIn(words, result.stderr)
        camera = result.summary["cameras"][0]
        self.assertEqual(fault, camera["fault"], camera)
        self.assertEqual(status, camera["exitStatus"])
        self.assertIn(words, camera["diagnosis"])
        self.assertFalse(camera["everConnected"])
        self.assertNoPassword(result)

    def test_each_connection_fault_is_told_and_has_its_exit_status(self):
        http, https, rtsp = self.sim.ready["http"], self.sim.ready["https"], self.sim.ready["rtsp"]
        # (camera address, fault armed on the camera, exit status, fault, words, HTTP status, error code)
        cases = [
            (url("http", http, login="admin:wrong@"), None, 3, "loginRefused", "the user or password is wrong",
             401, 401),
            (url("http", http, login=""), None, 3, "noCredentials", "none was given", 401, 401),
            (url("http", closed_port()), None, 5, "refused", "connection refused or host unreachable", None, 7),
            (url("http", 80, host="no-camera.invalid"), None, 4, "noSuchHost",
             "no-camera.invalid does not resolve", None, 6),
            (url("http", rtsp), None, 6, "noAnswer", "is %d the camera's HTTP port?" % rtsp, None, None),
            (url("https", https), None, 7, "certificate", "#tlsverify=off", None, 60),
            (url("http", http), {"kind": "status", "status": 503, "path": "/cgi-bin/"}, 8, "httpError",
             "the camera answered HTTP 503", 503, 503),
            (url("http", http), {"kind": "stall", "path": "/cgi-bin/"}, 6, "noAnswer",
             "is %d the camera's HTTP port?" % http, None, None),
        ]
        for camera, fault, status, name, words, http_status, code in cases:
            with self.subTest(fault=name, words=words):
                if fault:
                    self.sim.control("POST", "/fault", fault)
                try:
                    result = self.run_until(camera, diagnosis(name))
                finally:
                    self.sim.control("POST", "/clear", {"faults": True, "requests": False})
                self.assertVerdict(result, status, name, words)
                entry = result.summary["cameras"][0]
                self.assertEqual(http_status, entry["httpStatus"])
                self.assertEqual(code, entry["errorCode"])

    def test_each_port_that_does_not_serve_a_camera_is_told_in_words(self):
        http, https = self.sim.ready["http"], self.sim.ready["https"]
        big_header = b"HTTP/1.1 200 OK\r\nX-Padding: " + b"a" * (200 << 10) + b"\r\nContent-Length: 0\r\n\r\n"
        sim = lambda scheme, port, options="": lambda stack: url(scheme, port, options=options)

        def peer(mode, data):
            return lambda stack: url("http", stack.enter_context(OddPeer(mode, data)).port)
        # (case, the camera's address, fault armed on camera-sim, exit status, fault, words)
        cases = [
            ("ssh banner", peer("banner", b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"), None, 6, "noAnswer",
             "answers something that is not HTTP (error 1): is %s the camera's HTTP port?"),
            ("mail greeting", peer("banner", b"220 mail.example.com ESMTP Postfix\r\n"), None, 6, "noAnswer",
             "answers something that is not HTTP (error 1)"),
            ("malformed status line", sim("http", http), {"kind": "malformed", "path": "/cgi-bin/"}, 6, "noAnswer",
             "answers something that is not HTTP (error 1)"),
            ("TLS on a plain port", sim("http", https), None, 6, "noAnswer",
             "port %s speaks TLS (HTTPS), not plain HTTP (error 56): give the address as https://."),
            ("reset", sim("http", http), {"kind": "reset", "path": "/cgi-bin/"}, 9, "networkError",
             "the camera reset the connection (error 56)"),
            ("oversized header", peer("reply", big_header), None, 9, "networkError",
             "the camera's reply header was too large (error 27)"),
            ("oversized body", sim("http", http), {"kind": "body", "body": "x" * 4096, "repeat": 9 * 256,
                                                  "path": "/cgi-bin/"}, 9, "networkError",
             "the camera's reply was larger than the plug-in takes (error 23)"),
            ("https redirected to http", sim("https", https, "#tlsverify=off"),
             {"kind": "redirect", "scheme": "https", "to_scheme": "http", "path": "/cgi-bin/"}, 9, "networkError",
             "the camera redirected to http://127.0.0.1:%d, which is refused (error 1): a request made over HTTPS "
             "is not followed to plain HTTP" % http),
            ("redirected to file://", peer("redirect", b"file:///etc/passwd"), None, 9, "networkError",
             "the camera redirected to file://, which is refused (error 1): only http and https addresses are "
             "followed."),
            ("redirect loop", sim("http", http), {"kind": "redirect", "scheme": "http", "to_scheme": "http",
                                                  "path": "/cgi-bin/"}, 9, "networkError",
             "the camera redirects without end, too many redirects (error 47)"),
        ]
        for case, address, fault, status, name, words in cases:
            with self.subTest(case=case), contextlib.ExitStack() as stack:
                if fault:
                    self.sim.control("POST", "/fault", fault)
                    stack.callback(self.sim.control, "POST", "/clear", {"faults": True, "requests": False})
                camera = address(stack)
                port = camera.rsplit(":", 1)[1].split("/")[0]
                # Nothing here is silent: no camera is told as one that does not answer.
                result = self.run_until(camera, lambda r: "diagnosis" in r and "fault" in r,
                                        "--connect-timeout", "120")
                self.assertVerdict(result, status, name, words.replace("%s", port))
                self.assertIn("plugin-host: camera 1 (127.0.0.1:%s): " % port, result.stderr)
                for line in (result.stdout + result.stderr).splitlines():
                    self.assertIsNone(NUMBER_ALONE.search(line), line)

    def test_a_stream_down_when_the_run_ends_fails_it(self):
        main, extra = video_word(1, 0, 0), video_word(1, 0, 1)
        key = lambda source: lambda r: is_frame(source)(r) and r.get("frameType") == 1
        down = lambda r: channel_status(r, 0) is not None and channel_status(r, 0).get("Connected") == "0"
        with HostProcess("--camera", url("http", self.sim.ready["http"])) as host:
            host.wait_for(key(main), timeout=DEADLINE)
            host.wait_for(key(extra), timeout=DEADLINE)
            self.sim.control("POST", "/rtsp/stop")
            host.wait_for(down, timeout=DEADLINE)
            result = host.stop()
        self.assertEqual(12, result.returncode, result.describe())
        self.assertIn("camera 1 (127.0.0.1:%d): stream 0 was not playing when the run ended"
                      % self.sim.ready["http"], result.stderr)
        self.assertNotIn("fine.", result.stderr)
        camera = result.summary["cameras"][0]
        self.assertEqual("streamDown", camera["fault"], camera)
        self.assertEqual(12, camera["exitStatus"])
        self.assertFalse(camera["streams"]["0"]["connected"])
        self.assertGreater(camera["streams"]["0"]["keyFrames"], 0)
        self.assertNoPassword(result)

    def test_each_refused_stream_is_told_by_its_rtsp_status(self):
        # (relay between the plug-in and camera-sim's RTSP service, the refusal's log line, the advice)
        cases = [
            ({"refuse_tcp": True}, "RTSP SETUP refused: 461 Unsupported Transport (asked for RTP over TCP)",
             "the camera refused RTP over TCP (RTSP 461): try #transport=udp."),
            # A stream address the camera does not serve.
            ({"rewrite_uri": (b"channel=1", b"channel=7")}, "refused: 404 Not Found",
             "the camera has no stream at the address asked (RTSP 404)"),
        ]
        for relay_args, refusal, advice in cases:
            with self.subTest(refusal=refusal), FaultRelay(self.sim.ready["rtsp"], **relay_args) as relay:
                self.sim.control("POST", "/store", {"config": {"table.RTSP.Port": relay.port}})
                try:
                    result = self.run_until(url("http", self.sim.ready["http"]),
                                            lambda r: advice in r.get("diagnosis", ""))
                finally:
                    self.sim.control("POST", "/store", {"config": {"table.RTSP.Port": self.sim.ready["rtsp"]}})
                self.assertEqual(10, result.returncode, result.describe())
                line = "camera 1 (127.0.0.1:%d): %s" % (self.sim.ready["http"], advice)
                self.assertIn(line, result.stderr)
                self.assertEqual(1, result.stderr.count(line), result.stderr)
                camera = result.summary["cameras"][0]
                self.assertTrue(camera["everConnected"])
                self.assertEqual("noKeyFrame", camera["fault"])
                self.assertIn(refusal, camera["lastStreamError"])
                self.assertIn("never played: " + advice, camera["diagnosis"])
                # The refusal's log line names the camera whose stream it is.
                lines = [r for r in result.records if r.get("class") == 64 and refusal in r.get("text", "")]
                self.assertTrue(lines)
                self.assertEqual({1}, {r.get("camera") for r in lines}, lines)
                self.assertNoPassword(result)

    def test_a_refusal_is_told_of_its_own_camera_among_two_on_one_host(self):
        main = video_word(1, 0, 0)
        advice = "the camera refused RTP over TCP (RTSP 461): try #transport=udp."
        with CameraSim(*SIM_ARGS, model=MODELS / "one-input.json") as other, \
                FaultRelay(other.ready["rtsp"], refuse_tcp=True) as relay:
            other.control("POST", "/store", {"config": {"table.RTSP.Port": relay.port}})
            with HostProcess("--camera", url("http", self.sim.ready["http"]), "--camera",
                             url("http", other.ready["http"])) as host:
                host.wait_for(lambda r: advice in r.get("diagnosis", ""), timeout=DEADLINE)
                host.wait_for(is_frame(main), timeout=DEADLINE, count=25)
                # A refusal told once camera 1 has given its RTSP address (a retry, if the first came before).
                host.wait_for(lambda r: r.get("camera") == 2 and "SETUP refused: 461" in r.get("text", ""),
                              timeout=DEADLINE)
                result = host.stop()
        self.assertEqual(10, result.returncode, result.describe())
        self.assertIn("camera 2 (127.0.0.1:%d): %s" % (other.ready["http"], advice), result.stderr)
        self.assertNotIn("camera 1 (127.0.0.1:%d): the camera refused" % self.sim.ready["http"], result.stderr)
        first, second = result.summary["cameras"]
        self.assertIsNone(first["fault"], first)
        self.assertIsNone(first["lastStreamError"])
        self.assertEqual("noKeyFrame", second["fault"])
        self.assertIn("461 Unsupported Transport", second["lastStreamError"])
        # Both cameras are on 127.0.0.1: their RTSP addresses tell their log lines apart once each
        # camera has given its own (before that, the other might share the RTSP server).
        known = result.index(lambda r: r.get("class") == 64 and " - RTSP session 1/" in r.get("text", ""))
        refused = [(i, r) for i, r in enumerate(result.records)
                   if r.get("class") == 64 and "SETUP refused: 461" in r.get("text", "")]
        self.assertTrue([r for i, r in refused if i > known], refused)
        self.assertEqual({2}, {r.get("camera") for i, r in refused if i > known}, refused)
        self.assertNotIn(1, {r.get("camera") for _, r in refused})
        sessions = [r for r in result.records if r.get("class") == 64 and " - RTSP session 1/" in r.get("text", "")]
        self.assertTrue(sessions)
        self.assertEqual({1}, {r.get("camera") for r in sessions})
        self.assertNoPassword(result)

    def test_healthy_camera_exits_0_with_its_streams(self):
        with tempfile.TemporaryDirectory() as work:
            main, extra = video_word(1, 0, 0), video_word(1, 0, 1)
            # A first run saves the device in the work directory; the second finds it there.
            self.run_until(url("http", self.sim.ready["http"]),
                           lambda r: r.get("class") == 4 and "HttpStatus" in r.get("document", ""), workdir=work)
            with HostProcess("--camera", url("http", self.sim.ready["http"]), workdir=work) as host:
                host.wait_for(is_frame(main), timeout=DEADLINE, count=60)
                host.wait_for(is_frame(extra), timeout=DEADLINE, count=60)
                result = host.stop()
            self.assertEqual(0, result.returncode, result.describe())
            self.assertIn("camera 1 (127.0.0.1:%d): fine." % self.sim.ready["http"], result.stderr)
            camera = result.summary["cameras"][0]
            self.assertIsNone(camera["fault"])
            self.assertTrue(camera["everConnected"])
            self.assertEqual(200, camera["httpStatus"])
            for stream in ("0", "1"):
                s = camera["streams"][stream]
                self.assertGreaterEqual(s["frames"], 60)
                self.assertGreater(s["keyFrames"], 0)
                self.assertGreater(s["fps"], 0)
            self.assertNoPassword(result)
            # The second run found the device the first saved, said so, and the file is the owner's.
            self.assertIn("holds 1 saved device(s)", result.stderr)
            self.assertNotIn(PASSWORD, result.stderr)
            mode = stat.S_IMODE(os.stat(os.path.join(work, "ravikIpPI.xml")).st_mode)
            self.assertEqual(0o600, mode)

    def test_password_is_printed_only_when_asked(self):
        result = self.run_until(url("http", self.sim.ready["http"]),
                                lambda r: r.get("class") == 4 and "HttpStatus" in r.get("document", ""),
                                "--show-passwords")
        def documents(run):
            return "".join(r["document"] for r in run.records if r.get("class") == 256)
        self.assertIn('password="%s"' % PASSWORD, documents(result))
        masked = self.run_until(url("http", self.sim.ready["http"]),
                                lambda r: r.get("class") == 4 and "HttpStatus" in r.get("document", ""))
        self.assertIn('password="*****"', documents(masked))
        self.assertNoPassword(masked)

    def test_lost_stream_fails_the_run_past_the_outage_limit(self):
        with HostProcess("--camera", url("http", self.sim.ready["http"]), "--no-frame-lines",
                         "--max-outage", "3") as host:
            host.wait_for(lambda r: r.get("class") == 64 and r.get("text") == " Input 1 connected", timeout=DEADLINE)
            self.sim.control("POST", "/rtsp/stop")
            # Told while the outage lasts, once it is past the limit.
            host.wait_for(diagnosis("streamLost"), timeout=DEADLINE)
            host.wait_for(lambda r: r.get("class") == 64 and r.get("level") == 75 and (
                "RTSP Connection timeout detected" in r.get("text", "")
                or "Streaming Error detected" in r.get("text", "")), timeout=DEADLINE)
            result = host.stop()
        self.assertEqual(11, result.returncode, result.describe())
        self.assertIn("a stream was lost for", result.stderr)
        camera = result.summary["cameras"][0]
        self.assertEqual("streamLost", camera["fault"])
        self.assertGreater(camera["streams"]["0"]["frames"], 0)
        self.assertGreaterEqual(camera["streams"]["0"]["gaps"], 1)
        self.assertGreater(camera["streams"]["0"]["longestGap"], 3)
        self.assertIsNotNone(camera["lastStreamError"])

    def test_https_camera_redirected_to_http_is_not_followed(self):
        self.sim.control("POST", "/fault", {"kind": "redirect", "scheme": "https", "to_scheme": "http",
                                            "path": "/cgi-bin/"})
        camera = url("https", self.sim.ready["https"], options="#tlsverify=off")
        result = self.run_until(camera, lambda r: "diagnosis" in r and "fault" in r)
        self.assertNotEqual(0, result.returncode, result.describe())
        self.assertFalse(result.summary["cameras"][0]["everConnected"])
        requests = self.sim.requests("/cgi-bin/")
        self.assertTrue([r for r in requests if r["scheme"] == "https"], requests)
        self.assertEqual([], [r for r in requests if r["scheme"] == "http"], "the downgrade was followed")
        self.assertNoPassword(result)


if __name__ == "__main__":
    unittest.main()
