"""The main stream's motion grid, privacy cover and frame-rate retry against camera-sim through
plugin-host: a newly added camera's default mask, a camera's own mask, the server's mask and
sensitivity, a privacy rectangle on a mirrored picture and after the mirror changed on the camera
itself, a refused frame rate, and a motion event reaching the server with the next video frame."""
import tempfile
import unittest
from urllib.parse import quote, unquote
from xml.sax.saxutils import quoteattr

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess, parse_document, write_document
from live_fixture import camera_url, is_frame, video_word

from test_device_discovery import DEADLINE, config, described, device_of, globals_document
from test_stream_settings import main_channel

SET = "/cgi-bin/configManager.cgi?action=setConfig"
SIM_ARGS = ("--user", "admin", "--password", "secret")
WINDOW = "MotionDetectWindow[0].Region"
CUSTOM_ROWS = [0] * 6 + [32704] * 6 + [0] * 6  # motion-custom.json: cells 6 to 14 of rows 6 to 11


def mask_text(rows, padding=(1, 1)):
    """The six-bit text of 18 camera region values; a mask read from the camera sets each row's
    two padding bits."""
    text = ""
    for value in rows:
        bits = [(value >> c) & 1 for c in range(22)] + list(padding)
        b = [int("".join(map(str, bits[i * 8:(i + 1) * 8])), 2) for i in range(3)]
        six = [b[0] >> 2, ((b[0] & 3) << 4) | (b[1] >> 4), ((b[1] & 15) << 2) | (b[2] >> 6), b[2] & 63]
        text += "".join(chr(0x20 + v) for v in six)
    return text


def row_clauses(form, rows):
    return "".join("&MotionDetect[0].%s[%d]=%d" % (form, r, v) for r, v in enumerate(rows))


def cover_clauses(rect):
    return "".join("&VideoWidget[0].Covers[0].Rect[%d]=%d" % (i, v) for i, v in enumerate(rect))


def device_document(port, body):
    return ('<?xml version="1.0" ?>\n<qDVR Delta="1"><Devices ID="4784128"><Device Number="1" Enabled="1" '
            'ipAddress="127.0.0.1" Port="%d" HttpConfig="1" username="admin" password="secret">%s</Device>'
            '</Devices></qDVR>\n' % (port, body))


def host_logs(host):
    return [r.get("text", "") for r in host.records if "text" in r]


def targets(sim, prefix, count):
    """The decoded targets of the first count requests under prefix; fails when fewer came."""
    found = sim.control("GET", "/requests?prefix=%s&wait=%d&timeout=%d" % (quote(prefix, safe=""), count, DEADLINE),
                        timeout=DEADLINE + 10)["requests"]
    if len(found) < count:
        raise AssertionError("%d requests under %s, %d expected: %s" % (len(found), prefix, count, found))
    return [unquote(e["target"]) for e in found]


def channel_with(**attributes):
    def match(record):
        channel = main_channel(record)
        return channel is not None and all(channel.get(k) == v for k, v in attributes.items())
    return match


class MotionPrivacyTest(unittest.TestCase):
    maxDiff = None

    def host(self, sim, work, *bodies):
        """plugin-host adding the camera, then the server's documents for it."""
        port = sim.ready["http"]
        args = ["--config", write_document(work, globals_document(), "globals.xml"),
                "--config", write_document(work, config(port), "device.xml")]
        for n, body in enumerate(bodies):
            args += ["--config", write_document(work, device_document(port, body), "server%d.xml" % n)]
        return HostProcess(*args, workdir=work)

    def test_new_camera_without_a_mask_gets_the_default_mask_and_level_4(self):
        with CameraSim(*SIM_ARGS, "--no-rtsp", model=MODELS / "no-mask.json") as sim, \
                tempfile.TemporaryDirectory() as work, self.host(sim, work) as host:
            record = host.wait_for(channel_with(Mask="_" * 72, Sensitivity="6"), timeout=DEADLINE)
            # Firmware 2.420: the rows without MotionDetectWindow; level 4 is sensitivity 6 or 7.
            self.assertEqual([SET + row_clauses("Region", [4194303] * 18), SET + "&MotionDetect[0].Level=4"],
                             targets(sim, SET + "&MotionDetect", 2))
            self.assertIn("127.0.0.1: (Input 1) Camera Add: Creating default motion mask over entire area. ",
                          host_logs(host))
            channel = main_channel(record)
            self.assertEqual(("58", "40"), (channel.get("MaskWidth"), channel.get("MaskHeight")))  # 1280/22, 720/18
            store = sim.control("GET", "/store")["config"]
            self.assertEqual({"4194303"}, {store["table.MotionDetect[0].Region[%d]" % r] for r in range(18)})
            self.assertEqual("4", store["table.MotionDetect[0].Level"])

    def test_camera_with_its_own_mask_keeps_it(self):
        with CameraSim(*SIM_ARGS, "--no-rtsp", model=MODELS / "motion-custom.json") as sim, \
                tempfile.TemporaryDirectory() as work, self.host(sim, work) as host:
            record = host.wait_for(channel_with(Mask=mask_text(CUSTOM_ROWS)), timeout=DEADLINE)
            self.assertEqual("2", main_channel(record).get("Sensitivity"))  # level 2: sensitivity 2 or 3
            self.assertIn("127.0.0.1: (Input 1) Camera Add: Using pre-defined custom motion mask. ", host_logs(host))
            # Motion is switched on and detected around the clock; the grid stays the camera's.
            sections = "".join("&MotionDetect[0].EventHandler.TimeSection[%d][0]=1 00:00:00-23:59:59" % n
                               for n in range(7))
            self.assertEqual([SET + "&MotionDetect[0].Enable=true", SET + sections],
                             targets(sim, SET + "&MotionDetect", 2))
            host.stop()
            self.assertFalse([t for t in targets(sim, SET, 1) if "Region" in t])
            store = sim.control("GET", "/store")["config"]
            self.assertEqual("true", store["table.MotionDetect[0].Enable"])
            self.assertEqual(str(CUSTOM_ROWS[6]), store["table.MotionDetect[0].%s[6]" % WINDOW])

    def test_server_mask_and_sensitivity_reach_the_camera_and_come_back(self):
        # Spaces, quotes, "&", "<" and ">" are all six-bit characters: the text crosses XML both ways.
        # The server's rows leave the padding bits clear; the camera's read-back sets them, so the
        # described mask is the one the camera holds.
        rows = [0] + [(r * 299593 + 977) % 4194304 for r in range(1, 17)] + [1934]
        sent_text, text = mask_text(rows, (0, 0)), mask_text(rows)
        self.assertTrue(all(c in text for c in " \"&<>"))
        body = '<Codec><Encoder><Channel Number="0" Mask=%s Sensitivity="9"/></Encoder></Codec>' % quoteattr(sent_text)
        with CameraSim(*SIM_ARGS, "--no-rtsp", model=MODELS / "motion-custom.json") as sim, \
                tempfile.TemporaryDirectory() as work, self.host(sim, work, body) as host:
            host.wait_for(channel_with(Mask=text, Sensitivity="9"), timeout=DEADLINE)
            sent = targets(sim, SET + "&MotionDetect[0].%s" % WINDOW, 1)
            self.assertEqual(SET + row_clauses(WINDOW, rows), sent[0])
            self.assertEqual(SET + "&MotionDetect[0].Level=5", targets(sim, SET + "&MotionDetect[0].Level", 1)[0])
            store = sim.control("GET", "/store")["config"]
            self.assertEqual([str(v) for v in rows], [store["table.MotionDetect[0].%s[%d]" % (WINDOW, r)]
                                                      for r in range(18)])

    def test_privacy_rectangle_on_a_mirrored_picture(self):
        # The largest picture 1280 x 720 comes with the document; the rectangle is drawn on the
        # mirrored picture, so the camera gets it mirrored.
        body = ('<Codec><Resolution Width="1280" Height="720"/><Encoder><Channel Number="0"/></Encoder></Codec>'
                '<Video><Input Number="0"><Mask Left="128" Top="72" Width="256" Height="144"/><Mirror Value="1"/>'
                '</Input></Video>')
        scale = lambda v, m: v * 8191 // m  # noqa: E731
        drawn = [scale(128, 1280), scale(72, 720), scale(384, 1280), scale(216, 720)]
        mirrored = [scale(1280 - 384, 1280), drawn[1], scale(1280 - 128, 1280), drawn[3]]
        pixels = lambda c, m: m * c // 8191  # noqa: E731
        right = pixels(mirrored[2], 1280)
        shown = {"Left": str(1280 - right), "Top": str(pixels(drawn[1], 720)),
                 "Width": str(right - pixels(mirrored[0], 1280)),
                 "Height": str(pixels(drawn[3], 720) - pixels(drawn[1], 720))}

        def mask_read_back(device):
            mask = device.find("Video/Input/Mask")
            mirror = device.find("Video/Input/Mirror")
            return (mask is not None and mirror is not None and mirror.get("Value") == "1"
                    and dict(mask.attrib) == shown)

        with CameraSim(*SIM_ARGS, "--no-rtsp", model=MODELS / "motion-custom.json") as sim, \
                tempfile.TemporaryDirectory() as work, self.host(sim, work, body) as host:
            host.wait_for(described(1, mask_read_back), timeout=DEADLINE)
            self.assertEqual([SET + cover_clauses(drawn), SET + cover_clauses(mirrored)],
                             targets(sim, SET + "&VideoWidget[0].Covers[0].Rect", 2))
            store = sim.control("GET", "/store")["config"]
            self.assertEqual([str(v) for v in mirrored],
                             [store["table.VideoWidget[0].Covers[0].Rect[%d]" % i] for i in range(4)])
            self.assertEqual("true", store["table.VideoInOptions[0].Mirror"])

    def test_privacy_rectangle_after_the_camera_is_mirrored_elsewhere(self):
        # The model's cover 0 (1024 to 2048 of 8191) on its 1280 x 720 picture, read while the
        # camera mirrors the picture; then the mirror is switched off on the camera itself and the
        # next connection reads both again. The server is shown the cover where the picture has it.
        pixels = lambda c, m: m * c // 8191  # noqa: E731
        left, top, right, bottom = pixels(1024, 1280), pixels(1024, 720), pixels(2048, 1280), pixels(2048, 720)
        width, height = str(right - left), str(bottom - top)
        exposure = "/cgi-bin/configManager.cgi?action=getConfig&name=VideoInExposure"

        def mask_with(mirror):
            def match(device):
                mask, shown = device.find("Video/Input/Mask"), device.find("Video/Input/Mirror")
                return (mask is not None and shown is not None and shown.get("Value") == mirror
                        and (mask.get("Width"), mask.get("Height")) == (width, height))
            return match

        with CameraSim(*SIM_ARGS, "--no-rtsp", model=MODELS / "motion-custom.json") as sim, \
                tempfile.TemporaryDirectory() as work:
            sim.control("POST", "/store", {"config": {"table.VideoInOptions[0].Mirror": "true"}})
            # The reply after the cover's is held until the camera has changed, then cut short: the
            # connect-time list fails there and is run again.
            sim.control("POST", "/fault", {"kind": "hang", "path": exposure, "count": 1})
            with self.host(sim, work) as host:
                targets(sim, exposure, 1)
                sim.control("POST", "/store", {"config": {"table.VideoInOptions[0].Mirror": "false"}})
                sim.control("POST", "/clear", {"faults": True, "requests": False})
                device = device_of(host.wait_for(described(1, mask_with("0")), timeout=DEADLINE))
                self.assertEqual({"Left": str(left), "Top": str(top), "Width": width, "Height": height},
                                 dict(device.find("Video/Input/Mask").attrib))
                targets(sim, "/cgi-bin/configManager.cgi?action=getConfig&name=VideoWidget", 2)  # read twice

    def test_refused_frame_rate_is_retried_once_then_logged(self):
        body = '<Codec><Encoder><Channel Number="0" Framerate="10"/></Encoder></Codec>'
        with CameraSim(*SIM_ARGS, "--no-rtsp", model=MODELS / "one-input.json") as sim, \
                tempfile.TemporaryDirectory() as work:
            sim.control("POST", "/fault", {"kind": "body", "path": SET, "contains": "Video.FPS=10", "count": 2})
            with self.host(sim, work, body) as host:
                host.wait_for(lambda r: r.get("text") == "127.0.0.1 - Failed to change the frame rate",
                              timeout=DEADLINE)
                main, extra = "&Encode[0].MainFormat[%d].Video.", "&Encode[0].ExtraFormat[0].Video."
                # Built before the camera's encoder was read: the GOP of the defaults (two seconds).
                first = SET + (main % 0) + "FPS=10" + (main % 1) + "FPS=10" + (main % 0) + "GOP=20" + (main % 1) + "GOP=20"
                # The retry lowers both streams from 25 frames per second, keeping a second of GOP.
                retry = (SET + (main % 0) + "FPS=10" + (main % 1) + "FPS=10" + (main % 0) + "GOP=10" + (main % 1)
                         + "GOP=10" + extra + "FPS=10" + extra + "GOP=10")
                self.assertEqual([first, retry], targets(sim, SET + "&Encode", 2))
                self.assertEqual(["body", "body"], [e.get("fault") for e in sim.requests(SET + "&Encode")][:2])
                result = host.stop()
            self.assertEqual(1, host_logs(result).count("127.0.0.1 - Failed to change the frame rate"))
            self.assertEqual(2, len(sim.requests(SET + "&Encode")))

    def test_motion_event_marks_the_next_video_frame(self):
        main = video_word(1, 0, 0)

        def motion(value):
            """The main stream's motion document (an extra stream's comes inside its Context)."""
            def match(record):
                if record.get("class") != 4:
                    return False
                inputs = [d.find("Video/Input") for d in parse_document(record["document"]).iter("Device")]
                return any(i is not None and i.get("Motion") == value for i in inputs)
            return match

        with CameraSim(*SIM_ARGS, model=MODELS / "one-input.json") as sim, tempfile.TemporaryDirectory() as work:
            with HostProcess("--camera", camera_url(sim), workdir=work) as host:
                host.wait_for(is_frame(main), timeout=DEADLINE, count=5)
                sim.control("GET", "/events?wait=1&timeout=%d" % DEADLINE, timeout=DEADLINE + 10)
                sim.control("POST", "/event", {"code": "VideoMotion", "action": "Start", "index": 0, "wait": 30})
                host.wait_for(motion("1"), timeout=DEADLINE)
                host.wait_for(lambda r: is_frame(main)(r) and r["flags"] & 0x80, timeout=DEADLINE)
                sim.control("POST", "/event", {"code": "VideoMotion", "action": "Stop", "index": 0, "wait": 30})
                host.wait_for(motion("0"), timeout=DEADLINE)
                host.wait_for(lambda r: is_frame(main)(r) and r["flags"] == 0, timeout=DEADLINE,
                              count=len([r for r in host.records if is_frame(main)(r) and r["flags"] == 0]) + 1)
                result = host.stop()
            records = result.records
            start = next(i for i, r in enumerate(records) if motion("1")(r))
            stop = next(i for i, r in enumerate(records) if motion("0")(r))
            flags = [(i, r["flags"]) for i, r in enumerate(records) if is_frame(main)(r)]
            # Frames carry the motion bit exactly between the two documents; each document comes
            # with a frame of the main stream, before it.
            self.assertEqual({0x80}, {f for i, f in flags if start < i < stop})
            self.assertEqual({0}, {f for i, f in flags if i < start or i > stop})
            self.assertTrue(is_frame(main)(records[start + 1]) and is_frame(main)(records[stop + 1]))
            motion_input = next(parse_document(records[start]["document"]).iter("Device")).find("Video/Input")
            self.assertEqual("0", motion_input.get("Number"))


if __name__ == "__main__":
    unittest.main()
