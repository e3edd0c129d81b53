"""plugin-host against two camera-sims and the real plug-in: each log line carries the number of
the camera it is about wherever that is certain, and never another camera's. Cameras on distinct
addresses (127.0.0.1 and 127.0.0.2), on one host with RTSP servers of their own, and on one host
sharing an RTSP server (camera-sim --cameras 2); in JSON and in --text output."""
import re
import unittest

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess
from live_fixture import DEADLINE, is_frame, video_word

SIM_ARGS = ("--user", "admin", "--password", "secret", "--no-https")
SESSION = re.compile(r"^(\S+) - RTSP session (\d+)/\d+/\d+ -> ")


def sim(host="127.0.0.1", *args):
    return CameraSim(*SIM_ARGS, "--bind", host, *args, model=MODELS / "one-input.json")


def camera(host, port):
    return "http://admin:secret@%s:%d/" % (host, port)


def logs(result):
    return [r for r in result.records if r.get("class") == 64 and "text" in r]


class CameraLinesTest(unittest.TestCase):
    def run_two(self, first, second, text=False):
        """Runs the host on two cameras until both stream; its result."""
        with HostProcess("--camera", first, "--camera", second, "--no-frame-lines" if not text else "--text",
                         text=text) as host:
            # Both streams of both cameras.
            if text:
                host.wait_for(lambda line: line.endswith(" Input 1 connected"), timeout=DEADLINE, count=4)
            else:
                host.wait_for(lambda r: r.get("text") == " Input 1 connected", timeout=DEADLINE, count=4)
            return host.stop()

    def assertSessionsTagged(self, result):
        """A session line names its device; the lines with an RTSP address it gave, if tagged, name it too."""
        sessions = [(SESSION.match(r["text"]), r) for r in logs(result)]
        sessions = [(m, r) for m, r in sessions if m]
        self.assertTrue(sessions)
        owners = {}
        for m, r in sessions:
            self.assertEqual(int(m.group(2)), r.get("camera"), r)
            owners.setdefault(m.group(1), set()).add(int(m.group(2)))
        for r in logs(result):
            if SESSION.match(r["text"]):
                continue
            for address, devices in owners.items():
                if address in r["text"] and "camera" in r:
                    self.assertEqual(devices, {r["camera"]}, r)
        return owners

    def test_cameras_on_distinct_addresses(self):
        with sim("127.0.0.1") as one, sim("127.0.0.2") as two:
            addresses = [camera("127.0.0.1", one.ready["http"]), camera("127.0.0.2", two.ready["http"])]
            result = self.run_two(*addresses)
            shown = self.run_two(*addresses, text=True)
        self.assertSessionsTagged(result)
        for device, host in ((1, "127.0.0.1"), (2, "127.0.0.2")):
            for start in (host + ": (Input 1) Camera Add", host + " Connected using http."):
                with self.subTest(line=start):
                    lines = [r for r in logs(result) if r["text"].startswith(start)]
                    self.assertTrue(lines, result.describe())
                    self.assertEqual({device}, {r.get("camera") for r in lines}, lines)
                    text = [line for line in shown.records if start in line]
                    self.assertTrue(text, shown.describe())
                    self.assertTrue(all("[camera %d] %s" % (device, start) in line for line in text), text)
        # Lines that name only the input stay untagged.
        connected = [r for r in logs(result) if r["text"] == " Input 1 connected"]
        self.assertEqual(4, len(connected), result.describe())
        self.assertEqual({None}, {r.get("camera") for r in connected})
        self.assertTrue(all("[camera" not in line for line in shown.records if line.endswith(" Input 1 connected")))

    def test_cameras_on_one_host_with_their_own_rtsp_servers(self):
        with sim() as one, sim() as two:
            result = self.run_two(camera("127.0.0.1", one.ready["http"]), camera("127.0.0.1", two.ready["http"]))
        owners = self.assertSessionsTagged(result)
        self.assertEqual(4, len(owners), owners)  # two streams each, on servers of their own
        for start in ("127.0.0.1: (Input 1) Camera Add", "127.0.0.1 Connected using http."):
            lines = [r for r in logs(result) if r["text"].startswith(start)]
            self.assertEqual(2, len(lines), result.describe())
            self.assertEqual({None}, {r.get("camera") for r in lines}, lines)

    def test_cameras_sharing_an_rtsp_server(self):
        with sim("127.0.0.1", "--cameras", "2") as block:
            first, second = (camera("127.0.0.1", c["http"]) for c in block.ready["cameras"])
            result = self.run_two(first, second)
        owners = self.assertSessionsTagged(result)
        self.assertTrue(all(devices == {1, 2} for devices in owners.values()), owners)
        opening = [r for r in logs(result) if r["text"].startswith("Opening Input 1. Uri path: ")]
        self.assertGreaterEqual(len(opening), 4, result.describe())
        self.assertEqual({None}, {r.get("camera") for r in opening}, opening)


if __name__ == "__main__":
    unittest.main()
