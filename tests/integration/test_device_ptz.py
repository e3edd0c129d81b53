"""The server's PTZ and relay commands through plugin-host: write documents handed over at start
reach the PTZ dome of camera-sim as ptz.cgi and AlarmOut requests once the device is connected,
and the relay pulse is reported to the server as it rises and drops."""
import tempfile
import time
import unittest
from urllib.parse import quote

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess, parse_document, write_document

DEADLINE = 240.0  # generous for qemu and the sanitizers
ID = 4784128

GOTO_5 = "/cgi-bin/ptz.cgi?action=start&channel=0&code=GotoPreset&arg1=0&arg2=5&arg3=0&arg4=0"
PAN_RIGHT = "/cgi-bin/ptz.cgi?action=start&channel=0&code=Right&arg1=0&arg2=3&arg3=0&arg4=0"
RELAY_MODE = "/cgi-bin/configManager.cgi?action=setConfig&AlarmOut[0].Mode="


def config(port):
    return ('<qDVR Delta="1"><Devices ID="%d"><Device Number="1" Enabled="1" ipAddress="127.0.0.1" '
            'Port="%d" HttpConfig="1" username="admin" password="secret">'
            '<PTZ Supported="1" Enabled="1"/><Trigger Outputs="1"/></Device></Devices></qDVR>' % (ID, port))


def ptz_write(attributes):
    return ('<qDVR><PTZ ID="%d"><Devices ID="%d"><Device Number="1"><Video><Input Number="0" %s/></Video>'
            '</Device></Devices></PTZ></qDVR>' % (ID, ID, attributes))


def relay_write(action, alarm, when):
    return ('<qDVR><Devices ID="%d"><Device Number="1"><Trigger><Output Number="0" Time="%d" Milliseconds="0" '
            'Action="%d" Alarm="%d"/></Trigger></Device></Devices></qDVR>' % (ID, when, action, alarm))


def output_alarms(records):
    """The Alarm values reported for relay output 0, in order."""
    alarms = []
    for record in records:
        if record.get("class") != 4 or "<Trigger" not in record.get("document", ""):
            continue
        for trigger in parse_document(record["document"]).iter("Trigger"):
            alarms += [o.get("Alarm") for o in trigger.iter("Output") if o.get("Number") == "0"]
    return alarms


def rose_and_dropped(alarms):
    return "1" in alarms and "0" in alarms[alarms.index("1"):]


class DevicePtzTest(unittest.TestCase):
    def test_moves_presets_and_a_relay_pulse_reach_the_camera(self):
        with CameraSim("--user", "admin", "--password", "secret", "--no-rtsp", model=MODELS / "ptz.json") as sim, \
                tempfile.TemporaryDirectory() as work:
            now = int(time.time())
            writes = [ptz_write('Opcode="60" Parm="5"'),   # go to preset 5
                      ptz_write('Opcode="34" Parm="20"'),  # then pan right at speed 20
                      relay_write(1, 1, now),              # relay on until released,
                      relay_write(1, 0, now + 1)]          # released to drop a second later
            args = ["--config", write_document(work, config(sim.ready["http"]), "add.xml")]
            for n, text in enumerate(writes):
                args += ["--write", "0:" + write_document(work, text, "write-%d.xml" % n)]
            with HostProcess(*args, workdir=work) as host:
                sim.requests(PAN_RIGHT, wait=1, timeout=DEADLINE)
                sent = [r["target"] for r in sim.requests("/cgi-bin/ptz.cgi?action=start")]
                self.assertEqual([GOTO_5, PAN_RIGHT], sent)
                ptz = sim.control("GET", "/store")["state"]["ptz"]
                self.assertEqual("Right", ptz["moving"])
                self.assertEqual([("GotoPreset", "5"), ("Right", "3")],
                                 [(c["code"], c["arg2"]) for c in ptz["commands"]])

                # The relay rises (Mode 1) and drops (Mode 0) at the camera, and the server hears both.
                host.wait_for(lambda _: rose_and_dropped(output_alarms(host.records)), timeout=DEADLINE)
                rise = sim.requests(RELAY_MODE + "1", wait=1, timeout=DEADLINE)[0]
                drop = sim.control("GET", "/requests?since=%d&prefix=%s&wait=1&timeout=%d" % (
                    rise["seq"], quote(RELAY_MODE + "0", safe=""), DEADLINE), timeout=DEADLINE + 10)["requests"]
                self.assertTrue(drop, "the relay was not set back")
                self.assertEqual(0, sim.control("GET", "/store")["state"]["alarm_out"])
                host.stop()


if __name__ == "__main__":
    unittest.main()
