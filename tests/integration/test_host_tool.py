"""plugin-host itself, against the fake plug-in of tests/tools: option handling, JSON escaping,
frame fields, the log-threshold answer, buffer release accounting and the credential cipher."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import (EMULATOR, HostProcess, check_summary, fake_plugin_path, host_path, log_line, run_host,
                     write_document)

FAKE = fake_plugin_path()

# The bytes the fake's "escape" command logs, exactly as the fake sends them.
ESCAPE_BYTES = (b"quote\" backslash\\ tab\t nl\n cr\r bell\x07 del\x7f e\xc3\xa9 euro\xe2\x82\xac "
                b"smile\xf0\x9f\x98\x80 bad\xff lone\xc3 cut\xe2\x82 overlong\xc0\xaf "
                b"surrogate\xed\xa0\x80 big\xf4\x90\x80\x80 end")


def run_fake(docs, commands, *args, workdir=None):
    """Runs the fake with `commands` as one configuration document until its Read loop exits."""
    config = write_document(docs, commands, "config-%d.txt" % len(os.listdir(docs)))
    return run_host("--config", config, "--seconds", "0.3", *args, plugin=FAKE, workdir=workdir)


class HostToolTest(unittest.TestCase):
    def setUp(self):
        self._docs = tempfile.TemporaryDirectory()
        self.docs = self._docs.name

    def tearDown(self):
        self._docs.cleanup()

    def assertClean(self, result):
        self.assertEqual(result.returncode, 0, result.describe())
        check_summary(self, result)

    def test_info_prints_what_load_wrote(self):
        result = run_host("--info", plugin=FAKE)
        self.assertClean(result)
        info = [r for r in result.records if "info" in r][0]
        self.assertEqual(info["info"], {"id": 0x7A0000, "loadInfo1": 0x11, "loadInfo2": 0x22, "constant": 0x33,
                                        "loadInfo3": 0x44, "version": 0x0505})
        self.assertEqual(info["exports"], ["Load", "Unload", "Open", "Close", "Read", "Write", "IOCTL"])
        self.assertTrue(info["reservedUntouched"])

    def test_plugin_that_cannot_be_used_fails_clearly(self):
        cases = [
            (fake_plugin_path("fake_plugin_no_ioctl"), "lacks the export(s) IOCTL"),
            (os.path.join(self.docs, "absent.so"), "cannot load"),
        ]
        for plugin, message in cases:
            with self.subTest(plugin=plugin):
                result = run_host("--info", plugin=plugin)
                self.assertEqual(result.returncode, 1, result.describe())
                self.assertIn(message, result.stderr)
                errors = [r for r in result.records if "error" in r]
                self.assertEqual(len(errors), 1, result.describe())
                self.assertEqual(result.calls(), [], "nothing of a broken plug-in is called")
                self.assertEqual(result.summary["exitStatus"], 1)
        missing = run_host("--info", plugin=fake_plugin_path("fake_plugin_no_ioctl"))
        self.assertEqual([r for r in missing.records if "error" in r][0]["missing"], ["IOCTL"])

    def test_bad_options_are_usage_errors(self):
        doc = write_document(self.docs, "log 0 x\n")
        cases = [
            ["--write", "zz:" + doc],          # address not a number
            ["--write", "0x10"],               # no file
            ["--write", "0x1FFFFFFFF:" + doc],  # beyond 32 bits
            ["--write", "-1:" + doc],
            ["--seconds", "-1"],
            ["--seconds", "soon"],
            ["--log-threshold", "99999999999"],
            ["--config", os.path.join(self.docs, "absent.xml")],
            ["--info=yes"],
            ["--frobnicate"],
            ["--seconds"],
            ["--stop-timeout", "x"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = run_host(*args, plugin=FAKE)
                self.assertEqual(result.returncode, 2, result.describe())
                self.assertEqual(result.records, [])

    def test_malformed_camera_addresses_name_the_wrong_part(self):
        cases = [
            ("ftp://admin:hunter2@10.0.0.5/", "the scheme (before ://) is not http or https"),
            ("admin:hunter2@10.0.0.5://x", "the scheme (before ://) is not http or https"),
            ("admin:hunter2@10.0.0.5", "the address must begin with http:// or https://"),
            ("http://admin:hunter2@10.0.0.5:99999/", "the port is not a number"),
            ("http://admin:hunter2@10.0.0.5/cgi-bin/hunter2", "a path after the host is not allowed"),
            ("http://admin:hunter2@10.0.0.5/?transport=udp", "a query ('?...') is not allowed"),
            ("http://admin:hunter2@[fe80::1/", "the IPv6 address in brackets is malformed"),
            ("http://admin:hunter2@/", "the host name is missing"),
        ]
        for address, words in cases:
            with self.subTest(address=address):
                result = run_host("--camera", address, "--seconds", "0", plugin=FAKE)
                self.assertEqual(result.returncode, 2, result.describe())
                self.assertIn("--camera 1: " + words, result.stderr)
                self.assertNotIn("hunter2", result.stderr)
                self.assertNotIn("10.0.0.5", result.stderr)
                self.assertEqual(result.records, [])
        # An address given without --camera, or to a mistyped option, is not repeated either.
        for args, words in [(["http://admin:hunter2@10.0.0.5/"], "is not an option (a camera is given as --camera URL)"),
                            (["--camra=http://admin:hunter2@10.0.0.5/"], "unknown option '--camra'")]:
            with self.subTest(args=args):
                result = run_host(*args, plugin=FAKE)
                self.assertEqual(result.returncode, 2, result.describe())
                self.assertIn(words, result.stderr)
                self.assertNotIn("hunter2", result.stderr)
                self.assertNotIn("10.0.0.5", result.stderr)

    def test_unknown_camera_options_are_warned_about(self):
        address = "http://admin:pw@[::1]:8080/#tlsverify=no&transprt=udp&transport=UDP&g726=rfc3551"
        result = run_host("--camera", address, "--seconds", "0.3", plugin=FAKE)
        self.assertIn("option tlsverify=no: the value is not one of on|off", result.stderr)
        self.assertIn("option 'transprt' is not one the plug-in knows", result.stderr)
        self.assertNotIn("transport=UDP", result.stderr)
        self.assertNotIn("g726=", result.stderr)
        help_text = subprocess.run(EMULATOR + [host_path(), "--help"], capture_output=True, text=True,
                                   timeout=60).stdout
        for option in ("transport=", "timestamp=", "timezone=", "tlsverify=", "g726="):
            self.assertIn(option, help_text)

    def test_log_lines_are_tagged_with_their_camera_only_when_certain(self):
        cameras = ["http://admin@127.0.0.1:8001/", "http://admin@127.0.0.1:8002/", "http://admin@127.0.0.2:8001/"]
        rtsp = "rtsp://127.0.0.1:554/cam/realmonitor?channel=1&subtype=0"
        # (log command, the camera it names: None when it is not certain); in order, as the RTSP
        # addresses are learned from the session lines that carry a device number.
        cases = [
            ("log 25 127.0.0.2: (Input 1) Camera Add: Using pre-defined custom motion mask.", 3),
            ("log 25 127.0.0.1: (Input 1) Camera Add: Using pre-defined custom motion mask.", None),
            ("log 25 127.0.0.2 Connected using http.", 3),
            ("log 25 127.0.0.1 Connected using http.", None),
            ("log 75 127.0.0.1 - Streaming Error detected", None),
            ("log 25 (127.0.0.2) Input 1: [2002] HandleRtspSetupState: Using 640x360.", 3),
            ("log 25 (127.0.0.1) Input 1: [2002] HandleRtspSetupState: Using 640x360.", None),
            ("log 25 127.0.0.1:8002 Network error 7 from request x using scheme http.", 2),
            ("log 25 127.0.0.1:8003 Network error 7 from request x using scheme http.", None),
            ("log 25 127.0.0.20 Connected using http.", None),
            ("log 25 Input 1 connected", None),
            ("devlog 2 25 Input 1 connected", 2),
            ("devlog 9 25 Input 1 connected", None),  # a device that is no --camera
            ("log 75 Input 1 - RTSP Connection timeout detected. Attempting to reconnect", None),
            ("log 0 %s - RTSP session 3/0/0 -> OPTIONS_SENT" % rtsp.replace("127.0.0.1", "127.0.0.2"), 3),
            ("log 75 %s - RTSP OPTIONS failed: error -111" % rtsp.replace("127.0.0.1", "127.0.0.2"), 3),
            ("log 0 %s - RTSP session 1/0/0 -> OPTIONS_SENT" % rtsp, 1),
            # Camera 2, on the same host, may still give the same RTSP server.
            ("log 25 Opening Input 1. Uri path: %s" % rtsp, None),
            ("log 0 %s - RTSP session 2/0/1 -> OPTIONS_SENT" % rtsp.replace(":554", ":555"), 2),
            ("log 75 %s - RTSP OPTIONS failed: error -111" % rtsp, 1),
            ("log 75 %s - RTSP OPTIONS failed: error -111" % rtsp.replace(":554", ":555"), 2),
            ("log 0 %s - RTSP session 2/0/0 -> OPTIONS_SENT" % rtsp.replace("subtype=0", "subtype=1"), 2),
            # Both gave that server: its addresses tell neither.
            ("log 75 %s - RTSP OPTIONS failed: error -111" % rtsp, None),
        ]
        args = [a for camera in cameras for a in ("--camera", camera)]
        result = run_fake(self.docs, "".join(command + "\n" for command, _ in cases), *args)
        texts = [command.split(" ", 3 if command.startswith("devlog") else 2)[-1] for command, _ in cases]
        tags = [r.get("camera") for r in result.logs() if r["text"] in texts]
        self.assertEqual([camera for _, camera in cases], tags, result.describe())
        # --text shows the same tags (level 25 and above; each text once).
        shown = [(command, camera) for command, camera in cases if command.startswith("log 25")]
        config = write_document(self.docs, "".join(command + "\n" for command, _ in shown), "text.txt")
        text = subprocess.run(EMULATOR + [host_path(), "--plugin", FAKE, "--config", config, "--seconds", "0.3",
                                          "--text"] + args, capture_output=True, text=True, timeout=120)
        for command, camera in shown:
            words = command.split(" ", 2)[2]
            lines = [line for line in text.stdout.splitlines() if line.endswith(words)]
            self.assertEqual(1, len(lines), text.stdout)
            tag = "[camera %s] %s" % (camera, words)
            self.assertEqual(camera is not None, lines[0].endswith(tag), lines[0])
            self.assertEqual(camera is None, "[camera" not in lines[0], lines[0])

    def test_log_text_and_documents_are_escaped(self):
        result = run_fake(self.docs, "escape\n")
        self.assertClean(result)
        escaped = [r for r in result.logs(25)]
        self.assertEqual(len(escaped), 1, result.describe())
        # Ill-formed UTF-8 becomes U+FFFD per maximal ill-formed subsequence, as Python decodes.
        self.assertEqual(escaped[0]["text"], ESCAPE_BYTES.decode("utf-8", "replace"))
        self.assertEqual([r["document"] for r in result.messages(4)], ["<a>\x00</a>"])
        for line in result.stdout.splitlines():
            self.assertFalse(any(ord(c) < 0x20 for c in line), line)

    def test_frame_fields_and_sources_are_decoded(self):
        result = run_fake(self.docs, "frame\n")
        self.assertClean(result)
        video, = result.messages(1)
        audio, = result.messages(2)
        self.assertEqual({k: video[k] for k in ("plugin", "device", "channel", "stream", "codec", "frameType",
                                                "flags", "seconds", "milliseconds", "bytes", "codecDataLength")},
                         {"plugin": 0x7A, "device": 3, "channel": 1, "stream": 2, "codec": 0x40, "frameType": 1,
                          "flags": 0xC0, "seconds": 5, "milliseconds": 250, "bytes": 1000, "codecDataLength": 20})
        self.assertEqual(video["code"], 0x01000040)
        self.assertEqual((audio["device"], audio["channel"], audio["codec"], audio["bytes"], audio["seconds"]),
                         (3, 17, 0x80, 160, 6))

    def test_log_threshold_query_gets_the_option(self):
        for threshold in (0, 42, -5):
            with self.subTest(threshold=threshold):
                result = run_fake(self.docs, "threshold\n", "--log-threshold", threshold)
                self.assertClean(result)
                query, = [r for r in result.messages(64) if r.get("query") == "threshold"]
                self.assertEqual((query["code"], query["result"]), (0x01000001, threshold))
                self.assertIn("threshold %d" % threshold, result.log_texts())
                self.assertEqual(sum(result.summary["logLevels"].values()), len(result.logs()))

    def test_buffers_are_accounted_until_released(self):
        # (config commands, write document, released, unknown releases, unreleased)
        cases = [
            ("log 0 a\n", "log 0 b\n", 2, 0, 0),
            ("keep\n", "log 0 b\n", 1, 0, 1),            # the plug-in kept the configuration
            ("log 0 a\n", "release-twice\n", 2, 1, 0),    # the second release names nothing
            ("log 0 a\n", "", 1, 0, 0),                   # an empty Write is not taken
        ]
        for config, message, released, unknown, unreleased in cases:
            with self.subTest(config=config, message=message):
                write = write_document(self.docs, message, "write.txt")
                result = run_fake(self.docs, config, "--write", "0x7A0305:" + write)
                self.assertClean(result)
                summary = result.summary
                self.assertEqual((summary["released"], summary["unknownReleases"], summary["unreleased"]),
                                 (released, unknown, unreleased), result.describe())
                lent = {c["buffer"] for c in result.calls() if c.get("queued")}
                named = [r["buffer"] for r in result.messages(512) if r["buffer"] is not None]
                self.assertTrue(set(named) <= lent)
                self.assertEqual(len(set(named)), len(named))

    def test_write_address_reaches_the_plugin(self):
        write = write_document(self.docs, "log 0 w\n", "write.txt")
        for spec, expected in (("0x7A0305", 0x7A0305), ("8000261", 8000261), ("0", 0)):
            with self.subTest(address=spec):
                result = run_host("--write", spec + ":" + write, "--seconds", "0.3", plugin=FAKE)
                self.assertClean(result)
                self.assertEqual(result.calls("Write")[0]["address"], expected)
                self.assertIn("handled kind=2 address=0x%x bytes=8" % expected, result.log_texts())

    def test_sigterm_closes_and_unloads(self):
        with HostProcess(plugin=FAKE) as host:
            host.wait_for(lambda r: r.get("call") == "Read" and r.get("event") == "enter")
            result = host.stop()
        self.assertClean(result)
        self.assertEqual([r["stop"] for r in result.records if "stop" in r], ["SIGTERM"])
        # Read returns once Close has run, on its own thread: the two results come in either order.
        calls = [c["call"] for c in result.calls() if "event" not in c]
        self.assertEqual(["Load", "Open"], calls[:2], calls)
        self.assertEqual(["Close", "Read"], sorted(calls[2:4]), calls)
        self.assertEqual(["Unload"], calls[4:], calls)
        self.assertIsNotNone(result.index(log_line("Plug-in Read thread exiting.", 0)))

    def test_read_that_never_returns_is_reported(self):
        result = run_fake(self.docs, "hang\n", "--stop-timeout", "1")
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertIn("Read did not return after Close", [r.get("error") for r in result.records])
        summary = result.summary
        self.assertTrue(summary["stuck"])
        self.assertFalse(summary["unloaded"])
        self.assertEqual(summary["exitStatus"], 1)
        self.assertEqual(result.calls("Unload"), [])

    def test_cipher_round_trip_across_runs(self):
        workdir = os.path.join(self.docs, "work")
        first = run_fake(self.docs, "encipher hunter2 secret.bin\nresize\n", workdir=workdir)
        self.assertClean(first)
        self.assertIn("enciphered 35", first.log_texts())  # 7 bytes, a 12-byte nonce, a 16-byte tag
        self.assertIn("resize 29 then 0 length 29", first.log_texts())
        key = os.path.join(workdir, "host-cipher.key")
        self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)
        self.assertEqual(os.path.getsize(key), 32)
        with open(key, "rb") as f:
            key_bytes = f.read()

        second = run_fake(self.docs, "decipher secret.bin hunter2\ntamper secret.bin\n", workdir=workdir)
        self.assertClean(second)
        self.assertIn("deciphered match", second.log_texts())
        tampered = [t for t in second.log_texts() if t.startswith("tampered result ")]
        self.assertLess(int(tampered[0].split()[-1]), 0)
        with open(key, "rb") as f:
            self.assertEqual(f.read(), key_bytes, "the key is kept, not remade")

        other = os.path.join(self.docs, "other")
        os.makedirs(other)
        shutil.copy(os.path.join(workdir, "secret.bin"), other)
        third = run_fake(self.docs, "decipher secret.bin hunter2\n", workdir=other)
        self.assertClean(third)
        refused = [t for t in third.log_texts() if t.startswith("decipher result ")]
        self.assertEqual(len(refused), 1, third.describe())
        self.assertLess(int(refused[0].split()[-1]), 0)

        for run in (first, second, third):
            self.assertNotIn("hunter2", run.stdout + run.stderr)
            ops = [(r["op"], r["result"]) for r in run.messages(0x8000)]
            self.assertTrue(ops)
            self.assertEqual(run.summary["cipher"]["done"], sum(1 for _, res in ops if res == 0))

    def test_cipher_buffer_contract(self):
        # Encipher grows by 28 bytes: a capacity of 1 asks for 29 and leaves the buffer alone.
        result = run_fake(self.docs, "resize\n")
        self.assertClean(result)
        asks = [(r["capacity"], r["dataLength"], r["result"]) for r in result.messages(0x8000)]
        self.assertEqual(asks, [(1, 1, 29), (29, 1, 0)])
        self.assertEqual(result.messages(0x8000)[1]["resultLength"], 29)
        self.assertEqual(result.summary["cipher"], {"done": 1, "resize": 1, "failed": 0})


if __name__ == "__main__":
    unittest.main()
