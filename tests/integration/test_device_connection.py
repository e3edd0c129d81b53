"""The device's connection to camera-sim through plugin-host: the status documents for connect,
failure and recovery of the control connection and of the event stream, a second identical outage,
and a device removed while its requests are in flight."""
import tempfile
import unittest

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess, write_document

from test_device_discovery import DEADLINE, DISCOVERY, config, globals_document, status

CAMERA = ("--user", "admin", "--password", "secret", "--no-rtsp")
# The event stream is opened again 15 s after it failed.
STREAM_DEADLINE = DEADLINE + 30


def device_status(record, **attributes):
    """The status document's Device 1 element when it has all the attributes given."""
    root = status(record)
    if root is None:
        return None
    for device in root.iter("Device"):
        if device.get("Number") == "1" and all(device.get(k) == v for k, v in attributes.items()):
            return device
    return None


def position(host, record):
    return next(i for i, r in enumerate(host.records) if r is record)


def after(host, index, **attributes):
    """Waits for a status document with the attributes that comes after record index; its index."""
    record = host.wait_for(lambda r: device_status(r, **attributes) is not None and position(host, r) > index,
                           timeout=STREAM_DEADLINE)
    return position(host, record)


def state_documents(records):
    """The status documents among records that give device 1 a connection state or status."""
    return [r for r in records if device_status(r) is not None and
            any(device_status(r).get(k) is not None for k in ("Connected", "Status", "HttpStatus"))]


def removal(number):
    return ('<?xml version="1.0" ?>\n<qDVR Delta="1"><Devices ID="4784128"><Device Number="%d" ipAddress=""/>'
            '</Devices></qDVR>\n' % number)


class DeviceConnectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = CameraSim(*CAMERA, model=MODELS / "one-input.json").start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.sim.control("POST", "/clear", {"faults": True, "requests": True, "events": True})
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def host(self, *documents):
        # SecondsPerConnect 1: the control connection retries every second.
        args = ["--config", write_document(self.work.name, globals_document(1), "globals.xml")]
        for i, text in enumerate(documents):
            args += ["--config", write_document(self.work.name, text, "config%d.xml" % i)]
        return HostProcess(*args, workdir=self.work.name)

    def clear_faults(self):
        self.sim.control("POST", "/clear", {"faults": True, "requests": False})

    def test_control_connection_failure_and_recovery(self):
        cases = [
            ("refuse", {"kind": "refuse"}, "2"),
            ("close", {"kind": "close", "path": "/cgi-bin/"}, "2"),
            ("status", {"kind": "status", "path": "/cgi-bin/", "status": 503}, "503"),
        ]
        for name, fault, code in cases:
            with self.subTest(name):
                self.sim.control("POST", "/clear", {"faults": True, "requests": True})
                self.sim.control("POST", "/fault", fault)
                with self.host(config(self.sim.ready["http"])) as host:
                    failed = after(host, -1, Status=code)
                    # Not connected while the camera fails, whatever comes between.
                    self.assertIsNone(next((r for r in host.records[:failed] if device_status(r, HttpStatus="1")),
                                           None))
                    if name != "refuse":
                        # The list is tried again on the schedule from its first request, and meets
                        # the fault there again.
                        self.sim.requests("/cgi-bin/" + DISCOVERY[0], wait=2, timeout=DEADLINE)
                        sent = [e["target"] for e in self.sim.requests("/cgi-bin/")]
                        self.assertEqual(["/cgi-bin/" + DISCOVERY[0]] * len(sent), sent)
                    self.clear_faults()
                    after(host, failed, HttpStatus="1", Status="0")
                    host.stop()

    def test_camera_goes_away_and_comes_back_twice(self):
        with self.host(config(self.sim.ready["http"])) as host:
            connected = after(host, -1, HttpStatus="1")
            streaming = after(host, connected, Connected="1", Status="0")
            # The relay output is set back to its normal value twice: once made during discovery,
            # and again after its state, read as off, came at the end of it. The outage must not
            # meet those requests.
            reset = "/cgi-bin/configManager.cgi?action=setConfig&AlarmOut[0].Mode=0"
            self.assertEqual([reset] * 2, [e["target"] for e in self.sim.requests(reset, wait=2, timeout=DEADLINE)][:2])
            for outage in range(2):
                self.sim.control("POST", "/fault", {"kind": "refuse"})
                gone = after(host, streaming, Connected="0")
                if outage == 0:
                    # The stream is opened again while the camera is away: refused, and only logged.
                    host.wait_for(lambda r: r.get("class") == 64 and r.get("text", "").endswith(
                        "network communication error 7 in the metadata stream"), timeout=STREAM_DEADLINE)
                    self.assertEqual([], state_documents(host.records[gone + 1:]))
                attached = len(self.sim.requests("/cgi-bin/eventManager.cgi?action=attach"))
                self.clear_faults()
                streaming = after(host, gone, Connected="1", Status="0")
                # The camera saw the stream attach again.
                self.assertGreater(len(self.sim.requests("/cgi-bin/eventManager.cgi?action=attach", wait=attached + 1,
                                                         timeout=DEADLINE)), attached)
            result = host.stop()
            self.assertEqual(0, result.returncode, result.describe())

    def test_removal_while_requests_are_in_flight(self):
        # Every request is answered late, so the removal meets one in flight; a second camera gives
        # the time in which a live device would have sent its next requests.
        delay = {"kind": "delay", "path": "/cgi-bin/", "seconds": 0.3}
        self.sim.control("POST", "/fault", delay)
        with CameraSim(*CAMERA, model=MODELS / "one-input.json") as other:
            other.control("POST", "/fault", delay)
            second = config(other.ready["http"], number=2)
            with self.host(config(self.sim.ready["http"]), removal(1), second) as host:
                after_connect = host.wait_for(lambda r: status(r) is not None and any(
                    d.get("Number") == "2" and d.get("HttpStatus") is not None for d in status(r).iter("Device")),
                    timeout=DEADLINE)
                self.assertIsNotNone(after_connect)
                other.requests("/cgi-bin/configManager.cgi?action=getConfig&name=VideoInExposure", wait=1,
                               timeout=DEADLINE)
                # At most the request in flight when the removal was handled reached the camera.
                self.assertLessEqual(len(self.sim.requests("/cgi-bin/")), 1)
                self.assertEqual([], state_documents(host.records))
                result = host.stop()
                self.assertEqual(0, result.returncode, result.describe())
                self.assertNotIn("ERROR: AddressSanitizer", result.stderr)


if __name__ == "__main__":
    unittest.main()
