"""The camera's event stream through the plug-in: once a device is connected it attaches to the
event manager, its connected state reaches the server as the stream comes and goes, and alarm
inputs reported on the stream reach the server as trigger documents."""
import tempfile
import unittest

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess, parse_document, write_document

DEADLINE = 240.0  # generous for qemu and the sanitizers; the stream reopens 15 s after a loss


def config(port):
    return ('<qDVR Delta="1"><Devices ID="4784128"><Device Number="1" Enabled="1" ipAddress="127.0.0.1" '
            'Port="%d" HttpConfig="1" username="admin" password="secret"/></Devices></qDVR>' % port)


def status_devices(record):
    if record.get("class") != 4:
        return []
    return list(parse_document(record["document"]).iter("Device"))


def connected(value):
    return lambda r: any(d.get("Connected") == value for d in status_devices(r))


def input_alarm(number, alarm):
    def match(record):
        root = parse_document(record["document"]) if record.get("class") == 4 else None
        return root is not None and any(i.get("Number") == str(number) and i.get("Alarm") == str(alarm)
                                        for i in root.iter("Input") if root.find(".//Trigger") is not None)
    return match


class DeviceEventsTest(unittest.TestCase):
    def test_event_stream_state_and_alarms_reach_the_server(self):
        with CameraSim("--user", "admin", "--password", "secret", model=MODELS / "one-input.json") as sim, \
                tempfile.TemporaryDirectory() as work:
            with HostProcess("--config", write_document(work, config(sim.ready["http"]), "add.xml"),
                             workdir=work) as host:
                host.wait_for(connected("1"), timeout=DEADLINE)
                sim.control("GET", "/events?wait=1&timeout=%d" % DEADLINE, timeout=DEADLINE + 10)

                sim.control("POST", "/event", {"code": "AlarmLocal", "action": "Start", "index": 0, "wait": 30})
                host.wait_for(input_alarm(0, 1), timeout=DEADLINE)
                sim.control("POST", "/event", {"code": "AlarmLocal", "action": "Stop", "index": 0, "wait": 30})
                host.wait_for(input_alarm(0, 0), timeout=DEADLINE)

                # A cut and a clean end each show the camera disconnected, then connected again.
                for how, round_ in (("cut", 1), ("end", 2)):
                    sim.control("POST", "/events/" + how, {})
                    host.wait_for(connected("0"), count=round_, timeout=DEADLINE)
                    host.wait_for(connected("1"), count=round_ + 1, timeout=DEADLINE)


if __name__ == "__main__":
    unittest.main()
