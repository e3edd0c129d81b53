"""The camera device against camera-sim through plugin-host: the discovery list in order, the
connected state and the description, "Error" replies, a wrong password and an address change."""
import os
import re
import tempfile
import unittest
import xml.etree.ElementTree as ET

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess, parse_document, write_document

from test_camera_sim import DISCOVERY as SIM_DISCOVERY

# The connect-time list, then the state requests that alarm inputs and relay outputs add.
DISCOVERY = SIM_DISCOVERY[:19]
INPUT_STATES = SIM_DISCOVERY[19:21]
OUTPUT_STATES = SIM_DISCOVERY[21:22]
ERROR_LINE = "The device returned 'Error' to the following configuration request"
# Generous for qemu and the sanitizers.
DEADLINE = 240.0


def config(port, number=1, address="127.0.0.1", enabled=1, password="secret", extra=""):
    return ('<?xml version="1.0" ?>\n<qDVR Delta="1"><Devices ID="4784128">'
            '<Device Number="%d" Enabled="%d" ipAddress="%s" Port="%d" HttpConfig="1" username="admin" '
            'password="%s" %s/></Devices></qDVR>\n' % (number, enabled, address, port, password, extra))


def globals_document(seconds=1):
    return ('<?xml version="1.0" ?>\n<qDVR Delta="0"><Servers><Server><Globals SecondsPerConnect="%d"/>'
            '</Server></Servers></qDVR>\n' % seconds)


def cgi(entries):
    # A Digest login answers each new connection's first request with 401 before it is served.
    return [e["target"][len("/cgi-bin/"):] for e in entries if e["target"].startswith("/cgi-bin/")
            and "eventManager" not in e["target"] and e.get("status") != 401]


def device_elements(record):
    doc = record.get("document")
    if not doc or "<Devices" not in doc:
        return []
    return parse_document(doc).iter("Device")


def described(number, predicate):
    def match(record):
        return any(d.get("Number") == str(number) and predicate(d) for d in device_elements(record))
    return match


def device_of(record, number=1):
    return next(d for d in device_elements(record) if d.get("Number") == str(number))


def status(record):
    doc = record.get("document")
    return parse_document(doc) if doc and record.get("class") == 4 else None


def connected_status(record):
    root = status(record)
    return root is not None and any(d.get("Connected") == "1" or d.get("HttpStatus") is not None
                                    for d in root.iter("Device"))


class DeviceDiscoveryTest(unittest.TestCase):
    def host(self, directory, *documents):
        args = ["--config", write_document(directory, globals_document(), "globals.xml")]
        for i, text in enumerate(documents):
            args += ["--config", write_document(directory, text, "config%d.xml" % i)]
        return HostProcess(*args, workdir=directory)

    def run_model(self, model, expect):
        with CameraSim("--user", "admin", "--password", "secret", model=MODELS / model) as sim, \
                tempfile.TemporaryDirectory() as work:
            with self.host(work, config(sim.ready["http"])) as host:
                record = host.wait_for(described(1, lambda d: d.get("Name") == expect["type"]), timeout=DEADLINE)
                host.wait_for(connected_status, timeout=DEADLINE)
                sent = cgi(sim.requests("/cgi-bin/"))
                wanted = DISCOVERY + (INPUT_STATES if expect["inputs"] else []) + (OUTPUT_STATES if expect["outputs"] else [])
                self.assertEqual(wanted, sent[:len(wanted)])
                device = device_of(record)
                self.assertEqual(expect["version"], device.get("Firmware"))
                self.assertEqual(expect.get("oem"), device.get("OEM"))
                self.assertEqual(expect["mac"], device.get("Serial"))
                self.assertEqual(str(expect["video_inputs"]), device.find("Video").get("Inputs"))
                trigger = device.find("Trigger")
                self.assertEqual((str(expect["inputs"]), str(expect["outputs"])),
                                 (trigger.get("Inputs"), trigger.get("Outputs")))
                contexts = sorted(c.get("Number") for c in device.iter("Context"))
                self.assertEqual([str(s) for s in range(1, expect["streams"])], contexts)

    def test_one_input_camera(self):
        self.run_model("one-input.json", {"type": "RVK-IPC-B2431", "version": "2.600.1 build:2024-03-11",
                                          "oem": "General", "mac": "3c:ef:8c:1a:00:01", "video_inputs": 1,
                                          "streams": 2, "inputs": 1, "outputs": 1})

    def test_four_input_encoder(self):
        # The server decides how many video inputs a device has; discovery finds the alarm inputs,
        # relay outputs and extra streams.
        self.run_model("encoder-4.json", {"type": "RVK-NVS-0404", "version": "2.420.0000 build:2022-08-01",
                                          "oem": "General", "mac": "3c:ef:8c:4e:00:01", "video_inputs": 1,
                                          "streams": 3, "inputs": 4, "outputs": 2})

    def test_oem_brand(self):
        self.run_model("oem-kelda.json", {"type": "KD-B4M", "version": "2.420.0000 build:2019-05-02",
                                          "oem": "KELDA", "mac": "00:1f:5a:00:00:01", "video_inputs": 1,
                                          "streams": 2, "inputs": 0, "outputs": 0})

    def test_error_reply_is_logged_and_discovery_goes_on(self):
        with CameraSim("--user", "admin", "--password", "secret", model=MODELS / "one-input.json") as sim, \
                tempfile.TemporaryDirectory() as work:
            sim.control("POST", "/fault", {"kind": "body", "path": "/cgi-bin/configManager.cgi?action=getConfig&name=VideoColor"})
            with self.host(work, config(sim.ready["http"])) as host:
                host.wait_for(lambda r: r.get("level") == 75 and ERROR_LINE in r.get("text", "")
                              and r["text"].endswith(" : GetVideoAdjustments"), timeout=DEADLINE)
                # Discovery goes on to its last request, in its order.
                sim.requests("/cgi-bin/" + DISCOVERY[-1], wait=1, timeout=DEADLINE)
                self.assertEqual(DISCOVERY, cgi(sim.requests("/cgi-bin/"))[:len(DISCOVERY)])

    def test_wrong_password_reports_the_status_and_retries(self):
        with CameraSim("--user", "admin", "--password", "secret", model=MODELS / "one-input.json") as sim, \
                tempfile.TemporaryDirectory() as work:
            with self.host(work, config(sim.ready["http"], password="wrong")) as host:
                host.wait_for(lambda r: status(r) is not None and
                              any(d.get("Status") == "401" for d in status(r).iter("Device")), timeout=DEADLINE)
                # Refused at its first request, the list starts again from that request after the
                # reconnect delay, and never goes further.
                sim.requests("/cgi-bin/" + DISCOVERY[0], wait=2, timeout=DEADLINE)
                sent = [(e["target"], e["status"]) for e in sim.requests("/cgi-bin/")]
                self.assertGreaterEqual(len(sent), 2)
                self.assertEqual([("/cgi-bin/" + DISCOVERY[0], 401)] * len(sent), sent)

    def test_address_change_reconnects_from_the_start(self):
        with CameraSim("--user", "admin", "--password", "secret", model=MODELS / "one-input.json") as first, \
                CameraSim("--user", "admin", "--password", "secret", model=MODELS / "one-input.json") as second, \
                tempfile.TemporaryDirectory() as work:
            # The second camera differs only in its port.
            with self.host(work, config(first.ready["http"]), config(second.ready["http"])) as host:
                host.wait_for(lambda r: r.get("document") and 'Port="%d"' % second.ready["http"] in r["document"]
                              and described(1, lambda d: d.get("Name") == "RVK-IPC-B2431")(r), timeout=DEADLINE)
                self.assertEqual(DISCOVERY, cgi(second.requests("/cgi-bin/"))[:len(DISCOVERY)])


if __name__ == "__main__":
    unittest.main()
