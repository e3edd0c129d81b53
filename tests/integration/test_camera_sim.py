"""camera-sim: its CGI side, login, faults, event stream and RTSP service, checked
with the clients the plug-in's peers use (curl, ffprobe, ffmpeg) on 127.0.0.1."""
import base64
import hashlib
import http.client
import json
import math
import socket
import ssl
import struct
import subprocess
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from camera_sim_fixture import MODELS, SIM, CameraSim
from rtsp_fault_relay import FaultRelay

DISCOVERY = [
    "magicBox.cgi?action=getDeviceType", "magicBox.cgi?action=getSoftwareVersion", "magicBox.cgi?action=getVendor",
    "configManager.cgi?action=getConfig&name=RTSP", "configManager.cgi?action=getConfig&name=Network",
    "configManager.cgi?action=getConfig&name=VideoStandard", "devVideoInput.cgi?action=getCaps&channel=0",
    "ptz.cgi?action=getCurrentProtocolCaps&channel=0", "configManager.cgi?action=getConfig&name=NTP",
    "magicBox.cgi?action=getProductDefinition&name=MaxExtraStream", "configManager.cgi?action=getConfig&name=Encode",
    "encode.cgi?action=getConfigCaps", "configManager.cgi?action=getConfig&name=VideoColor",
    "alarm.cgi?action=getInSlots", "alarm.cgi?action=getOutSlots",
    "configManager.cgi?action=getConfig&name=MotionDetect", "configManager.cgi?action=getConfig&name=VideoInOptions",
    "configManager.cgi?action=getConfig&name=VideoWidget", "configManager.cgi?action=getConfig&name=VideoInExposure",
    "alarm.cgi?action=getInStates", "configManager.cgi?action=getConfig&name=Alarm", "alarm.cgi?action=getOutStates",
]


def curl(url, *opts, timeout=10):
    """(curl exit code, HTTP status, body) for a GET with raw brackets."""
    r = subprocess.run(["curl", "-s", "-g", "-o", "-", "-w", "\n%{http_code}", "--max-time", str(timeout)]
                       + list(opts) + [url], capture_output=True, timeout=timeout + 5)
    out = r.stdout.decode(errors="replace")
    body, _, code = out.rpartition("\n")
    return r.returncode, int(code or 0), body


def plain_get(port, target):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", target)
        reply = conn.getresponse()
        return reply.status, reply.read().decode()
    finally:
        conn.close()


def keyvalues(body):
    return dict(line.split("=", 1) for line in body.split("\r\n") if "=" in line)


class CgiAndLogin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = CameraSim("--user", "admin", "--password", "secret", "--auth", "digest", "--no-rtsp").start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.sim.control("POST", "/auth", {"mode": "digest", "user": "admin", "password": "secret"})
        self.sim.control("POST", "/clear")

    def get(self, target, *opts, scheme="http", password="secret"):
        extra = ("--cacert", self.sim.ready["ca"]) if scheme == "https" else ()
        return curl(self.sim.url(scheme, "/cgi-bin/" + target), "--anyauth", "-u", "admin:" + password,
                    *(extra + opts))

    def test_ready_line_names_every_service(self):
        r = self.sim.ready
        self.assertEqual(r["rtsp"], 0)
        for k in ("http", "https", "control"):
            self.assertGreater(r[k], 0)
        self.assertTrue(Path(r["ca"]).is_file())

    def test_set_changes_what_is_read_back_with_crlf_lines(self):
        rc, status, body = self.get("configManager.cgi?action=setConfig&NTP.Address=ntp.test%3a123"
                                    "&Alarm%5B0%5D.Enable=false&MotionDetect[0].Level=6")
        self.assertEqual((rc, status, body), (0, 200, "OK\r\n"))
        _, _, ntp = self.get("configManager.cgi?action=getConfig&name=NTP")
        self.assertTrue(ntp.endswith("\r\n"))
        self.assertEqual(keyvalues(ntp)["table.NTP.Address"], "ntp.test:123")
        self.assertEqual(keyvalues(self.get("configManager.cgi?action=getConfig&name=Alarm")[2])
                         ["table.Alarm[0].Enable"], "false")
        store = self.sim.control("GET", "/store")["config"]
        self.assertEqual(store["table.MotionDetect[0].Level"], "6")
        # getConfig&name=N stops at N's own keys: "Alarm" does not return "AlarmOut".
        self.assertNotIn("AlarmOut", self.get("configManager.cgi?action=getConfig&name=Alarm")[2])

    def test_camera_refusals(self):
        cases = [("configManager.cgi?action=getConfig&name=NoSuchTable", 200, "Error\r\n"),
                 ("configManager.cgi?action=setConfig&NoSuchTable.X=1", 200, "Error\r\n"),
                 ("magicBox.cgi?action=noSuchAction", 200, "Error\r\n"),
                 ("ptz.cgi?action=getCurrentProtocolCaps&channel=0", 200, "Error\r\n"),
                 ("nothere.cgi?action=x", 404, "Error\r\n")]
        for target, status, body in cases:
            with self.subTest(target=target):
                self.assertEqual(self.get(target)[1:], (status, body))
        before = self.sim.control("GET", "/store")["config"]
        self.get("configManager.cgi?action=setConfig&NTP.Port=99&Bogus.X=1")
        self.assertEqual(self.sim.control("GET", "/store")["config"], before, "a refused set changes nothing")

    def test_motion_and_privacy_values_the_camera_takes(self):
        # Firmware 2.600 keeps its motion rows under MotionDetectWindow[0].
        window = "MotionDetect[0].MotionDetectWindow[0].Region[3]"
        cases = [(window + "=4194303", "OK"), (window + "=4194304", "Error"), (window + "=-1", "Error"),
                 ("MotionDetect[0].Region[3]=1", "Error"), ("MotionDetect[0].Level=6", "OK"),
                 ("MotionDetect[0].Level=0", "Error"), ("MotionDetect[0].Level=7", "Error"),
                 ("VideoWidget[0].Covers[0].Rect[2]=8191", "OK"), ("VideoWidget[0].Covers[0].Rect[2]=8192", "Error"),
                 ("VideoWidget[0].Covers[4].Rect[0]=1", "Error"), ("VideoWidget[0].Covers[1].EncodeBlend=on", "Error"),
                 ("VideoWidget[0].Covers[1].EncodeBlend=true", "OK"), ("MotionDetect[0].Enable=yes", "Error")]
        for clause, answer in cases:
            with self.subTest(clause=clause):
                self.assertEqual(self.get("configManager.cgi?action=setConfig&" + clause)[1:], (200, answer + "\r\n"))
        self.get("configManager.cgi?action=setConfig&MotionDetect[0].EventHandler.TimeSection[2][0]=1%2000:00:00-23:59:59")
        got = keyvalues(self.get("configManager.cgi?action=getConfig&name=MotionDetect")[2])
        self.assertEqual(got["table." + window], "4194303")
        self.assertEqual(got["table.MotionDetect[0].EventHandler.TimeSection[2][0]"], "1 00:00:00-23:59:59")
        self.assertNotIn("table.MotionDetect[0].Region[3]", got)
        widget = keyvalues(self.get("configManager.cgi?action=getConfig&name=VideoWidget")[2])
        self.assertEqual(widget["table.VideoWidget[0].Covers[0].Rect[2]"], "8191")
        self.assertEqual(widget["table.VideoWidget[0].Covers[1].EncodeBlend"], "true")

    def test_store_control_changes_replies(self):
        self.sim.control("POST", "/store", {"replies": {"magicBox.cgi?action=getVendor": "vendor=Pelloran"},
                                            "config": {"table.VideoStandard": "NTSC"}, "alarm_in": 5})
        self.assertEqual(self.get("magicBox.cgi?action=getVendor")[2], "vendor=Pelloran\r\n")
        self.assertEqual(self.get("configManager.cgi?action=getConfig&name=VideoStandard")[2],
                         "table.VideoStandard=NTSC\r\n")
        self.assertEqual(self.get("alarm.cgi?action=getInStates")[2], "result=5\r\n")
        self.get("configManager.cgi?action=setConfig&AlarmOut[0].Mode=1")
        self.assertEqual(self.get("alarm.cgi?action=getOutStates")[2], "result=1\r\n")

    def test_logins(self):
        cases = [("digest", "secret", "https", 200), ("digest", "wrong", "http", 401),
                 ("basic", "secret", "http", 200), ("basic", "wrong", "https", 401),
                 ("both", "secret", "http", 200)]
        for mode, password, scheme, status in cases:
            with self.subTest(mode=mode, password=password, scheme=scheme):
                self.sim.control("POST", "/auth", {"mode": mode})
                rc, got, body = self.get("magicBox.cgi?action=getDeviceType", scheme=scheme, password=password)
                self.assertEqual((rc, got), (0, status))
                if status == 200:
                    self.assertEqual(body, "type=RVK-IPC-B2431\r\n")
        log = self.sim.requests()
        self.assertEqual([e["status"] for e in log[:2]], [401, 200])
        self.assertEqual(log[1]["user"], "admin")
        self.assertEqual(log[1]["auth"], "digest")
        self.assertEqual(log[0]["target"], "/cgi-bin/magicBox.cgi?action=getDeviceType")

    def test_https_needs_the_generated_ca(self):
        rc, _, _ = curl(self.sim.url("https", "/cgi-bin/magicBox.cgi?action=getVendor"))
        self.assertEqual(rc, 60, "an unknown issuer fails verification")
        self.assertEqual(self.get("magicBox.cgi?action=getVendor", scheme="https")[1], 200)

    def test_digest_nonce_rules(self):
        client = DigestClient(self.sim.ready["http"], "admin", "secret")
        target = "/cgi-bin/magicBox.cgi?action=getSoftwareVersion"
        self.assertEqual(client.get(target, nc=1), (200, False))
        self.assertEqual(client.get(target, nc=2), (200, False), "a growing count reuses the nonce")
        self.assertEqual(client.get(target, nc=2), (401, True), "a replayed count is stale")
        client.challenge()
        self.sim.control("POST", "/auth", {"expire_nonces": True})
        self.assertEqual(client.get(target, nc=1), (401, True), "an expired nonce is stale")
        client.password = "wrong"
        client.challenge()
        self.assertEqual(client.get(target, nc=1), (401, False), "a wrong answer is not stale")

    def test_request_log_keeps_order_raw_targets_and_connections(self):
        targets = ["magicBox.cgi?action=getDeviceType", "configManager.cgi?action=setConfig&Alarm[0].Enable=true",
                   "configManager.cgi?action=getConfig&name=Alarm"]
        urls = [self.sim.url("http", "/cgi-bin/" + t) for t in targets]
        r = subprocess.run(["curl", "-s", "-g", "--anyauth", "-u", "admin:secret"] + urls, capture_output=True)
        self.assertEqual(r.returncode, 0)
        answered = [e for e in self.sim.requests() if e["status"] == 200]
        self.assertEqual([e["target"] for e in answered], ["/cgi-bin/" + t for t in targets])
        self.assertEqual(len({e["connection"] for e in answered}), 1, "curl kept one connection alive")
        self.assertEqual(self.sim.requests(prefix="/cgi-bin/configManager.cgi?action=getConfig")[-1]["query"],
                         "action=getConfig&name=Alarm")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.2", 0))
        return s.getsockname()[1]


class ListenOptions(unittest.TestCase):
    def test_model_by_name_and_an_unknown_one(self):
        r = subprocess.run([str(SIM), "--model", "no-such-camera", "--no-rtsp"], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn("no model 'no-such-camera'", r.stderr)
        self.assertIn("one-input", r.stderr)
        with CameraSim("--no-rtsp", "--model", "ptz") as sim:
            self.assertTrue(sim.control("GET", "/info")["model"].endswith("/models/ptz.json"))

    def test_bind_address_fixed_ports_and_certificate_names(self):
        http, control = free_port(), free_port()
        with CameraSim("--no-rtsp", "--bind", "127.0.0.2", "--http-port", str(http), "--control-port",
                       str(control), "--user", "admin", "--password", "secret") as sim:
            self.assertEqual((sim.ready["http"], sim.ready["control"]), (http, control))
            code, status, body = curl("http://127.0.0.2:%d/cgi-bin/magicBox.cgi?action=getDeviceType" % http,
                                      "--digest", "-u", "admin:secret")
            self.assertEqual((code, status), (0, 200), body)
            # Only the bound address listens.
            self.assertEqual(curl("http://127.0.0.1:%d/" % http)[0], 7)
            # The certificate names the bound address, so a client that checks it accepts it.
            code, status, _ = curl("https://127.0.0.2:%d/cgi-bin/magicBox.cgi?action=getDeviceType"
                                   % sim.ready["https"], "--cacert", sim.ready["ca"], "--digest", "-u",
                                   "admin:secret")
            self.assertEqual((code, status), (0, 200))
            # A port in use is a clear error.
            r = subprocess.run([str(SIM), "--no-rtsp", "--bind", "127.0.0.2", "--http-port", str(http)],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 2)
            self.assertIn("cannot listen for HTTP on 127.0.0.2 port %d: the port is in use" % http, r.stderr)

    def test_start_up_errors_are_one_line_naming_the_service_address_and_port(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            in_use = "on 127.0.0.1 port %d: the port is in use" % port
            cases = [(("--no-rtsp", "--http-port", str(port)), "HTTP " + in_use),
                     (("--no-rtsp", "--https-port", str(port)), "HTTPS " + in_use),
                     (("--rtsp-port", str(port)), "RTSP " + in_use),
                     (("--no-rtsp", "--control-port", str(port)), "the control interface " + in_use),
                     # Binding an address that is not this machine's sends nothing.
                     (("--bind", "192.0.2.1"),
                      "RTSP on 192.0.2.1 (any port): the address is not one of this machine's"),
                     (("--bind", "192.0.2.1", "--no-rtsp", "--http-port", "8080"),
                      "HTTP on 192.0.2.1 port 8080: the address is not one of this machine's"),
                     (("--bind", "camera.invalid", "--no-rtsp"),
                      "HTTP on camera.invalid (any port): the name does not resolve")]
            for args, words in cases:
                with self.subTest(args=args):
                    r = subprocess.run([str(SIM)] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                                       text=True, timeout=120)
                    self.assertEqual((r.returncode, r.stdout, r.stderr),
                                     (2, "", "camera-sim: cannot listen for %s\n" % words))
        r = subprocess.run([str(SIM), "--cameras", "0"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn("argument --cameras: '0' is not a number of cameras (1 or more)", r.stderr)


class DigestClient:
    """A hand-made Digest client, to send what curl never would (replays, old nonces)."""

    def __init__(self, port, user, password):
        self.port, self.user, self.password = port, user, password
        self.params = None
        self.challenge()

    def _send(self, target, auth=None):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            head = "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" % target
            s.sendall((head + ("Authorization: %s\r\n" % auth if auth else "") + "\r\n").encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        head = data.split(b"\r\n\r\n", 1)[0].decode()
        status = int(head.split(" ")[1])
        challenge = [l for l in head.split("\r\n") if l.lower().startswith("www-authenticate: digest")]
        return status, challenge[0] if challenge else ""

    def challenge(self):
        _, line = self._send("/cgi-bin/magicBox.cgi?action=getVendor")
        self.params = dict(p.strip().split("=", 1) for p in line.split(" ", 2)[2].split(","))
        self.params = {k: v.strip('"') for k, v in self.params.items()}

    def get(self, target, nc):
        md5 = lambda t: hashlib.md5(t.encode()).hexdigest()  # noqa: E731
        realm, nonce = self.params["realm"], self.params["nonce"]
        ncs, cnonce = "%08x" % nc, "0a4f113b"
        ha1, ha2 = md5("%s:%s:%s" % (self.user, realm, self.password)), md5("GET:" + target)
        resp = md5(":".join([ha1, nonce, ncs, cnonce, "auth", ha2]))
        auth = ('Digest username="%s", realm="%s", nonce="%s", uri="%s", qop=auth, nc=%s, cnonce="%s", '
                'response="%s", opaque="%s"' % (self.user, realm, nonce, target, ncs, cnonce, resp,
                                                self.params["opaque"]))
        status, line = self._send(target, auth)
        return status, "stale=true" in line


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = CameraSim("--no-rtsp").start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.sim.control("POST", "/clear")

    def get(self, target="magicBox.cgi?action=getDeviceType", *opts, scheme="http"):
        return curl(self.sim.url(scheme, "/cgi-bin/" + target), "--cacert", self.sim.ready["ca"], *opts)

    def test_each_fault_kind(self):
        # kind and its arguments -> (curl exit code, HTTP status) of the request it takes
        cases = [({"kind": "status", "status": 503}, 0, 503),
                 ({"kind": "status", "status": 401}, 0, 401),
                 ({"kind": "body"}, 0, 200),
                 ({"kind": "close"}, 52, 0),
                 ({"kind": "reset"}, 56, 0),
                 ({"kind": "reset", "bytes": 20}, 56, 200),
                 ({"kind": "malformed"}, 1, 0),
                 ({"kind": "hang"}, 28, 200),
                 ({"kind": "stall"}, 28, 0)]
        for rule, rc, status in cases:
            with self.subTest(kind=rule["kind"]):
                self.sim.control("POST", "/fault", dict(rule, count=1))
                got = self.get("magicBox.cgi?action=getDeviceType", "--max-time", "1")
                self.assertEqual(got[:2], (rc, status))
                self.assertEqual(self.get()[:2], (0, 200), "count 1 takes one request only")
                self.assertEqual(self.sim.requests()[-2]["fault"], rule["kind"])
        self.assertEqual(curl(self.sim.url("http", "/cgi-bin/x"), "--max-time", "1")[1], 404)

    def test_malformed_and_body_texts(self):
        self.sim.control("POST", "/fault", {"kind": "body", "body": "Error\r\nBad Request!\r\n"})
        self.assertEqual(self.get()[2], "Error\r\nBad Request!\r\n")
        self.sim.control("POST", "/clear")
        self.sim.control("POST", "/fault", {"kind": "malformed", "raw": "HTTP/1.1 200 OK\r\n\r\ntype=X"})
        self.assertEqual(self.get("magicBox.cgi?action=getDeviceType", "--http0.9")[2], "type=X")

    def test_scope_by_path_scheme_and_count(self):
        self.sim.control("POST", "/fault", {"kind": "status", "status": 500, "count": 2, "scheme": "http",
                                            "path": "/cgi-bin/configManager.cgi?action=getConfig&name=NTP"})
        ntp = "configManager.cgi?action=getConfig&name=NTP"
        self.assertEqual(self.get("configManager.cgi?action=getConfig&name=RTSP")[1], 200)
        self.assertEqual(self.get(ntp, scheme="https")[1], 200)
        self.assertEqual([self.get(ntp)[1] for _ in range(3)], [500, 500, 200])
        self.assertEqual(self.sim.control("GET", "/faults")["faults"][0]["taken"], 2)

    def test_a_clause_picks_the_request(self):
        self.sim.control("POST", "/fault", {"kind": "body", "contains": "Video.FPS=", "count": 1})
        fps = "configManager.cgi?action=setConfig&Encode%5B0%5D.MainFormat%5B0%5D.Video.FPS=10"
        self.assertEqual(self.get("configManager.cgi?action=setConfig&NTP.Port=123")[2], "OK\r\n")
        self.assertEqual([self.get(fps)[2] for _ in range(2)], ["Error\r\n", "OK\r\n"])

    def test_delay(self):
        self.sim.control("POST", "/fault", {"kind": "delay", "seconds": 0.4, "count": 1})
        start = time.monotonic()
        self.assertEqual(self.get()[1], 200)
        self.assertGreaterEqual(time.monotonic() - start, 0.4)

    def test_redirect_to_https_and_back(self):
        self.sim.control("POST", "/fault", {"kind": "redirect", "to_scheme": "https", "scheme": "http"})
        rc, status, body = self.get("magicBox.cgi?action=getDeviceType", "-L")
        self.assertEqual((rc, status, body), (0, 200, "type=RVK-IPC-B2431\r\n"))
        self.assertEqual([(e["scheme"], e["status"]) for e in self.sim.requests()], [("http", 302), ("https", 200)])
        self.sim.control("POST", "/clear")
        self.sim.control("POST", "/fault", {"kind": "redirect", "to_scheme": "http", "scheme": "https",
                                            "status": 301})
        self.assertEqual(self.get("magicBox.cgi?action=getDeviceType", "-L", scheme="https")[1], 200)

    def test_refuse_until_cleared(self):
        self.sim.control("POST", "/fault", {"kind": "refuse", "scheme": "http"})
        self.assertEqual(self.get()[0], 7, "connection refused")
        self.assertEqual(self.get(scheme="https")[1], 200, "the other listener still answers")
        self.sim.control("POST", "/clear")
        self.assertEqual(self.get()[1], 200)

    def test_timed_refusal_ends_by_itself(self):
        self.sim.control("POST", "/fault", {"kind": "refuse", "seconds": 0.3})
        self.assertEqual(self.get()[0], 7)
        # Polled until the refusal ends; running out of time fails.
        deadline = time.monotonic() + 60
        while self.get()[0] == 7:
            self.assertLess(time.monotonic(), deadline, "still refused")
            time.sleep(0.05)
        self.assertEqual(self.get()[1], 200)

    def test_clear_releases_a_held_reply(self):
        self.sim.control("POST", "/fault", {"kind": "stall"})
        client = socket.create_connection(("127.0.0.1", self.sim.ready["http"]), timeout=10)
        client.sendall(b"GET /cgi-bin/magicBox.cgi?action=getVendor HTTP/1.1\r\nHost: x\r\n\r\n")
        self.sim.requests(wait=1)
        self.sim.control("POST", "/clear")
        self.assertEqual(client.recv(100), b"", "the held connection is closed")
        client.close()


class EventStream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = CameraSim("--no-rtsp", "--user", "admin", "--password", "secret", "--auth", "basic").start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def attach(self, codes="[VideoMotion,AlarmLocal]", extra=""):
        total = self.sim.control("GET", "/events")["attached_total"]
        s = socket.create_connection(("127.0.0.1", self.sim.ready["http"]), timeout=10)
        auth = base64.b64encode(b"admin:secret").decode()
        s.sendall(("GET /cgi-bin/eventManager.cgi?action=attach&codes=%s%s HTTP/1.1\r\nHost: x\r\n"
                   "Authorization: Basic %s\r\n\r\n" % (codes, extra, auth)).encode())
        self.sim.control("GET", "/events?wait=%d&timeout=120" % (total + 1), timeout=150)
        reader = PartReader(s)
        self.assertIn("multipart/x-mixed-replace; boundary=myboundary", reader.head)
        stream = max(self.sim.control("GET", "/events")["streams"], key=lambda x: x["id"])
        return reader, stream["id"]

    def push(self, sid, **event):
        return self.sim.control("POST", "/event", dict(event, stream=sid))["delivered"]

    def test_parts_arrive_in_order_with_camera_framing(self):
        reader, sid = self.attach()
        self.push(sid, code="VideoMotion", action="Start", index=0)
        self.push(sid, code="AlarmLocal", action="Stop", index=2)
        self.push(sid, code="VideoMotion", action="Stop", index=0, split=[5, 30, 60])
        self.assertEqual(reader.part(), "--myboundary\r\nContent-Type: text/plain\r\nContent-Length: 39\r\n\r\n"
                                        "Code=VideoMotion;action=Start;index=0\r\n")
        self.assertTrue(reader.part().endswith("Content-Length: 37\r\n\r\nCode=AlarmLocal;action=Stop;index=2\r\n"))
        self.assertTrue(reader.part().endswith("Code=VideoMotion;action=Stop;index=0\r\n"))
        reader.close()

    def test_odd_parts_for_parser_tests(self):
        reader, sid = self.attach()
        self.push(sid, code="AlarmLocal", action="Start", index=1, content_length=-5, content_type=False)
        self.push(sid, code="AlarmLocal", action="Start", index=1, content_length=False)
        self.push(sid, raw="--myboundary\r\nContent-Length: 99999\r\n\r\nx\r\n")
        self.assertEqual(reader.part(), "--myboundary\r\nContent-Length: -5\r\n\r\n"
                                        "Code=AlarmLocal;action=Start;index=1\r\n")
        self.assertNotIn("Content-Length", reader.part())
        self.assertEqual(reader.part(), "--myboundary\r\nContent-Length: 99999\r\n\r\nx\r\n")
        self.assertEqual(self.sim.control("GET", "/store")["state"]["alarm_in"] & 2, 2,
                         "AlarmLocal Start raises the input's state bit")
        reader.close()

    def test_codes_filter_what_a_stream_gets(self):
        reader, sid = self.attach(codes="[AlarmLocal]")
        self.assertEqual(self.push(sid, code="VideoMotion", action="Start"), 0)
        self.assertEqual(self.push(sid, code="AlarmLocal", action="Start", index=3), 1)
        self.assertTrue(reader.part().endswith("index=3\r\n"))
        reader.close()

    def test_pause_holds_parts_and_heartbeats_until_resume(self):
        reader, sid = self.attach(extra="&heartbeat=1")
        self.assertTrue(reader.part().endswith("Heartbeat\r\n"))
        self.sim.control("POST", "/events/pause", {"stream": sid})
        self.push(sid, code="VideoMotion", action="Start")
        self.assertTrue([s for s in self.sim.control("GET", "/events")["streams"] if s["id"] == sid][0]["paused"])
        self.sim.control("POST", "/events/resume", {"stream": sid})
        self.assertTrue(reader.part().endswith("Code=VideoMotion;action=Start;index=0\r\n"))
        reader.close()

    def test_end_closes_cleanly_and_cut_resets(self):
        reader, sid = self.attach()
        self.assertEqual(self.sim.control("POST", "/events/end", {"stream": sid})["streams"], 1)
        self.assertEqual(reader.rest(), b"--myboundary--\r\n")
        reader, sid = self.attach()
        self.sim.control("POST", "/events/cut", {"stream": sid})
        with self.assertRaises(ConnectionResetError):
            reader.rest()

    def test_attach_answers_401_without_login_and_fault_401(self):
        rc, status, _ = curl(self.sim.url("http", "/cgi-bin/eventManager.cgi?action=attach&codes=[All]"))
        self.assertEqual(status, 401)
        self.sim.control("POST", "/fault", {"kind": "status", "status": 401, "count": 1,
                                            "path": "/cgi-bin/eventManager.cgi"})
        rc, status, _ = curl(self.sim.url("http", "/cgi-bin/eventManager.cgi?action=attach&codes=[All]"),
                             "-u", "admin:secret")
        self.assertEqual(status, 401)


class PartReader:
    def __init__(self, sock):
        self.sock, self.buf = sock, b""
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        self.head = head.decode()

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("stream closed")
        self.buf += chunk

    def part(self):
        """The next part from its boundary line to the end of its body (CRLF included)."""
        while True:
            start = self.buf.find(b"--myboundary\r\n")
            blank = self.buf.find(b"\r\n\r\n", start)
            if start >= 0 and blank >= 0:
                head = self.buf[start:blank].decode()
                length = [l for l in head.split("\r\n") if l.startswith("Content-Length: ")]
                n = int(length[0].split(": ")[1]) if length else -1
                if 0 <= n <= 4096:
                    end = blank + 4 + n
                else:  # no length, or one the body does not have: the part ends at its body's CRLF
                    body_end = self.buf.find(b"\r\n", blank + 4)
                    end = body_end + 2 if body_end >= 0 else -1
                if end > 0 and len(self.buf) >= end:
                    out, self.buf = self.buf[start:end], self.buf[end:]
                    return out.decode()
            self._fill()

    def rest(self):
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                self.sock.close()
                return self.buf
            self.buf += chunk

    def close(self):
        self.sock.close()


class Models(unittest.TestCase):
    def test_every_model_answers_its_discovery_requests(self):
        ptz_caps, alarm = "ptz.cgi?action=getCurrentProtocolCaps&channel=0", "configManager.cgi?action=getConfig&name=Alarm"
        expect = {"one-input.json": ("General", 1, {ptz_caps}), "encoder-4.json": ("General", 4, {ptz_caps}),
                  "ptz.json": ("General", 1, set()), "oem-kelda.json": ("KELDA", 1, {ptz_caps, alarm}),
                  "motion-custom.json": ("General", 1, {ptz_caps, alarm}), "no-mask.json": ("General", 1, {ptz_caps, alarm})}
        # Where each model keeps its motion rows, and their first values.
        rows = {"one-input.json": ("MotionDetectWindow[0].Region", "4194303"),
                "encoder-4.json": ("Region", "4194303"), "ptz.json": ("MotionDetectWindow[0].Region", "4194303"),
                "oem-kelda.json": ("Region", "4194303"), "motion-custom.json": ("MotionDetectWindow[0].Region", "0"),
                "no-mask.json": ("Region", "0")}
        for name, (vendor, inputs, refusals) in expect.items():
            with self.subTest(model=name), CameraSim("--no-rtsp", "--no-https", model=MODELS / name) as sim:
                for target in DISCOVERY:
                    status, body = plain_get(sim.ready["http"], "/cgi-bin/" + target)
                    refused = body.strip() == "Error"
                    self.assertEqual(status, 200, target)
                    self.assertEqual(refused, target in refusals, target)
                    self.assertTrue(refused or body.endswith("\r\n"), target)
                got = lambda t: keyvalues(plain_get(sim.ready["http"], "/cgi-bin/" + t)[1])  # noqa: E731
                self.assertEqual(got("magicBox.cgi?action=getVendor")["vendor"], vendor)
                encode = got("configManager.cgi?action=getConfig&name=Encode")
                self.assertEqual(len({k.split("]")[0] for k in encode}), inputs)
                form, first = rows[name]
                motion = got("configManager.cgi?action=getConfig&name=MotionDetect")
                self.assertEqual(motion["table.MotionDetect[0].%s[0]" % form], first)
                self.assertEqual(18, len([k for k in motion if k.startswith("table.MotionDetect[0].%s[" % form)]))
                caps = got("encode.cgi?action=getConfigCaps")
                self.assertTrue(all(k.startswith("caps.caps[" if name == "oem-kelda.json" else "caps[")
                                    for k in caps))


def tone_purity(pcm, rate=8000, freq=440.0):
    """Share of the signal's power at freq (Goertzel over 16-bit little-endian samples)."""
    samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm[: len(pcm) // 2 * 2])[rate // 4:]
    if not samples:
        return 0.0
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    total = sum(x * x for x in samples) * len(samples) / 2
    return power / total if total else 0.0


class Rtsp(unittest.TestCase):
    """Every codec family, over TCP, UDP and the HTTP tunnel, behind a Digest login."""
    STREAMS = {  # (channel, subtype) -> (video, audio)
        (1, 0): ({"codec": "H.264", "width": 320, "height": 240, "fps": 10, "gop": 10}, {"codec": "PCMU"}),
        (1, 1): ({"codec": "H.265", "width": 320, "height": 240, "fps": 10, "gop": 10}, {"codec": "AAC"}),
        (2, 0): ({"codec": "MJPG", "width": 320, "height": 240, "fps": 10}, {"codec": "PCMA"}),
        (2, 1): ({"codec": "MPEG4", "width": 320, "height": 240, "fps": 10, "gop": 10},
                 {"codec": "L16", "rate": 16000}),
        (3, 0): (None, {"codec": "G726", "bit_order": "rfc3551"}),
        (3, 1): (None, {"codec": "G726", "bit_order": "aal2"}),
    }
    PROBE_NAMES = {"H.264": "h264", "H.265": "hevc", "MJPG": "mjpeg", "MPEG4": "mpeg4", "PCMU": "pcm_mulaw",
                   "PCMA": "pcm_alaw", "L16": "pcm_s16be", "G726": "adpcm_g726le", "AAC": "aac"}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        inputs = []
        for ch in (1, 2, 3):
            inputs.append({"streams": [{"video": cls.STREAMS[(ch, s)][0], "audio": cls.STREAMS[(ch, s)][1]}
                                       for s in (0, 1)]})
        model = Path(cls.tmp.name) / "codecs.json"
        model.write_text(json.dumps({"device": {"type": "RVK-TEST", "max_extra_streams": 1}, "inputs": inputs}))
        cls.sim = CameraSim("--user", "admin", "--password", "secret", "--rtsp-auth", "digest", "--rtsp-tls",
                            "--clip-seconds", "2", "--no-loop", model=model).start()
        cls.media = {(m["channel"], m["subtype"]): m for m in cls.sim.control("GET", "/media")["mounts"]}

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.tmp.cleanup()

    def url(self, ch, sub, extra="", password="secret"):
        return self.sim.rtsp_url(ch, sub, "admin", password, extra)

    def probe(self, url, transport="tcp"):
        r = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", transport, "-show_entries",
                            "stream=codec_name,width,height", "-of", "json", url], capture_output=True, timeout=30)
        return r.returncode, json.loads(r.stdout or b"{}").get("streams", []), r.stderr.decode()

    def test_each_codec_over_tcp_and_udp(self):
        cases = [(key, t) for key in self.STREAMS for t in ("tcp", "udp")]
        with ThreadPoolExecutor(max_workers=6) as pool:
            probes = list(pool.map(lambda c: self.probe(self.url(*c[0]), c[1]), cases))
        for ((ch, sub), transport), (rc, streams, err) in zip(cases, probes):
            video, audio = self.STREAMS[(ch, sub)]
            with self.subTest(channel=ch, subtype=sub, transport=transport):
                self.assertEqual(rc, 0, err)
                want = [self.PROBE_NAMES[t["codec"]] for t in (video, audio) if t]
                self.assertEqual([s["codec_name"] for s in streams], want)
                if video:
                    self.assertEqual((streams[0]["width"], streams[0]["height"]), (320, 240))

    def test_http_tunnel_with_the_onvif_suffix_and_the_request_log(self):
        self.sim.control("GET", "/rtsp/requests?clear=1")
        rc, streams, err = self.probe(self.url(1, 0, "&unicast=true&proto=Onvif"), "http")
        self.assertEqual((rc, [s["codec_name"] for s in streams]), (0, ["h264", "pcm_mulaw"]), err)
        log = self.sim.control("GET", "/rtsp/requests")["requests"]
        answered = [(e["method"], e["status"]) for e in log]
        self.assertEqual(answered[:3], [("OPTIONS", 200), ("DESCRIBE", 401), ("DESCRIBE", 200)])
        self.assertIn(("PLAY", 200), answered)
        self.assertTrue(all(e["tunnel"] for e in log))
        setup = [e for e in log if e["method"] == "SETUP"]
        self.assertEqual(setup[0]["auth"], "digest")
        self.assertIn("RTP/AVP/TCP", setup[0]["transport"])
        self.assertTrue(log[1]["uri"].endswith("subtype=0&unicast=true&proto=Onvif"), log[1]["uri"])
        # Content-Base comes from the mount's path, without the parameters the camera ignores.
        self.assertTrue(setup[0]["uri"].endswith("subtype=0/stream=0"), setup[0]["uri"])

    def test_login_and_unknown_mounts(self):
        self.assertIn("401", self.probe(self.sim.rtsp_url(1, 0))[2])
        self.assertIn("401", self.probe(self.url(1, 0, password="wrong"))[2])
        self.assertIn("404", self.probe(self.url(4, 0))[2])

    def test_h264_frames_received_are_the_served_files(self):
        served = self.media[(1, 0)]["tracks"][0]["file"]
        count = lambda src, *o: subprocess.run(  # noqa: E731
            ["ffprobe", "-v", "error"] + list(o) + ["-select_streams", "v", "-count_packets", "-show_entries",
                                                    "stream=nb_read_packets", "-of", "csv=p=0", src],
            capture_output=True, timeout=30).stdout.decode().strip()
        out = Path(self.tmp.name) / "got.h264"
        r = subprocess.run(["ffmpeg", "-v", "error", "-y", "-rtsp_transport", "tcp", "-i", self.url(1, 0),
                            "-map", "0:v", "-c", "copy", str(out)], capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(count(str(out)), count(served))
        self.assertEqual(count(served), "20")

    def test_g726_bit_orders(self):
        for sub, clean in ((0, True), (1, False)):
            with self.subTest(bit_order=self.STREAMS[(3, sub)][1]["bit_order"]):
                r = subprocess.run(["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", self.url(3, sub),
                                    "-f", "s16le", "-ac", "1", "-ar", "8000", "-"], capture_output=True, timeout=30)
                self.assertEqual(r.returncode, 0, r.stderr)
                purity = tone_purity(r.stdout)
                self.assertEqual(purity > 0.99, clean, purity)  # the wrong order still leaves ~0.92

    def test_tls_front_carries_the_tunnel(self):
        ctx = ssl.create_default_context(cafile=self.sim.ready["ca"])
        with socket.create_connection(("127.0.0.1", self.sim.ready["rtsps"]), timeout=10) as raw, \
                ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
            s.sendall(b"GET /cam/realmonitor?channel=1&subtype=0 HTTP/1.0\r\nx-sessioncookie: abc123\r\n"
                      b"Accept: application/x-rtsp-tunnelled\r\n\r\n")
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = s.recv(4096)
                self.assertTrue(chunk, "closed before the tunnel reply")
                head += chunk
        self.assertIn(b"200 OK", head.split(b"\r\n")[0])
        self.assertIn(b"application/x-rtsp-tunnelled", head)

    def test_stop_and_start_on_the_same_port(self):
        port = self.sim.ready["rtsp"]
        self.sim.control("POST", "/rtsp/stop")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        self.assertEqual(self.sim.control("POST", "/rtsp/start")["rtsp"], port)
        self.assertEqual(self.probe(self.url(1, 1))[0], 0)



class Looping(unittest.TestCase):
    """A stream goes on past its clip's end as a camera's does: RTP sequence numbers and times run on."""

    def test_rtp_runs_on_across_the_clips_end(self):
        packets = {}

        def note(track, packet):
            marker = packet[1] >> 7
            packets.setdefault(track.rsplit("/", 1)[1], []).append((marker,) + struct.unpack("!HI", packet[2:8]))
            return [packet]
        with CameraSim("--no-http", "--clip-seconds", "2") as sim, FaultRelay(sim.ready["rtsp"], note) as relay:
            url = "rtsp://127.0.0.1:%d/cam/realmonitor?channel=1&subtype=0" % relay.port
            r = subprocess.run(["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-t", "7", "-c", "copy",
                                "-f", "null", "-"], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(set(packets), {"stream=0", "stream=1"})
        # H.264 at 25 fps (a 90 kHz clock) and PCMU at 8 kHz.
        for track, rate, frame in (("stream=0", 90000, 3600), ("stream=1", 8000, None)):
            marks, seqs, stamps = zip(*packets[track])
            steps = [(b - a) & 0xFFFFFFFF for a, b in zip(stamps, stamps[1:])]
            with self.subTest(track=track):
                self.assertEqual({(b - a) & 0xFFFF for a, b in zip(seqs, seqs[1:])}, {1})
                self.assertGreater(sum(steps) / rate, 6, "three passes of the clip")
                if frame:
                    # A frame's packets share its time; after its last (marked) one, the next frame is one on.
                    self.assertEqual([frame if mark else 0 for mark in marks[:-1]], steps)
                else:
                    self.assertTrue(all(0 < step < rate // 2 for step in steps), steps)


class ManyCameras(unittest.TestCase):
    """--cameras N: N cameras of one model on consecutive HTTP ports, each with settings of its own."""

    @classmethod
    def setUpClass(cls):
        cls.sim = CameraSim("--no-rtsp", "--user", "admin", "--password", "secret", "--auth", "basic",
                            "--cameras", "3").start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def get(self, port, target):
        return curl("http://127.0.0.1:%d/cgi-bin/%s" % (port, target), "-u", "admin:secret")

    def test_consecutive_ports_with_settings_of_their_own(self):
        ports = [c["http"] for c in self.sim.ready["cameras"]]
        self.assertEqual(ports, [ports[0], ports[0] + 1, ports[0] + 2])
        self.assertEqual(ports[0], self.sim.ready["http"])
        for port in ports:
            rc, status, body = self.get(port, "magicBox.cgi?action=getDeviceType")
            self.assertEqual((rc, status), (0, 200), port)
        self.assertEqual(self.get(ports[1], "configManager.cgi?action=setConfig&NTP.Address=second.test")[1], 200)
        ntp = {port: keyvalues(self.get(port, "configManager.cgi?action=getConfig&name=NTP")[2])
               ["table.NTP.Address"] for port in ports}
        self.assertEqual(ntp[ports[1]], "second.test")
        self.assertNotEqual(ntp[ports[0]], "second.test")
        self.assertNotEqual(ntp[ports[2]], "second.test")

    def test_block_lies_above_the_ephemeral_range(self):
        # Client sockets (and their TIME_WAIT remains after a big run) take ports in that range.
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            high = int(f.read().split()[1])
        if high + 3 > 65535:
            self.skipTest("no room above the ephemeral range")
        self.assertGreater(self.sim.ready["cameras"][0]["http"], high)

if __name__ == "__main__":
    unittest.main()
