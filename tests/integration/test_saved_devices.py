"""The device description follows the server's configuration into the saved file, and a later
run restores the devices from it, their passwords deciphered through the server's cipher."""
import os
import socket
import tempfile
import unittest

from harness import HostProcess, check_summary, parse_document, write_document

PASSWORD = "s3cret-Pass%1"
DEADLINE = 120.0


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def add_device(port):
    return ('<qDVR Delta="1"><Devices ID="4784128"><Device Number="1" Enabled="1" ipAddress="127.0.0.1" '
            'Port="%d" HttpConfig="1" username="admin" password="%s"/></Devices></qDVR>' % (port, PASSWORD))


REMOVE_DEVICE = '<qDVR Delta="1"><Devices ID="4784128"><Device Number="1" ipAddress=""/></Devices></qDVR>'


def description_devices(record):
    """The Device elements of a device description, or None for any other record."""
    if record.get("class") != 256 or "<Devices" not in record.get("document", ""):
        return None
    return {d.get("Number"): d for d in parse_document(record["document"]).iter("Device")}


def saved_devices(directory):
    with open(os.path.join(directory, "ravikIpPI.xml")) as f:
        text = f.read()
    return text, {d.get("Number"): d for d in parse_document(text).iter("Device")}


class SavedDevicesTest(unittest.TestCase):
    def test_description_is_saved_and_restored_with_the_password_deciphered(self):
        port = closed_port()
        with tempfile.TemporaryDirectory() as work:
            with HostProcess("--config", write_document(work, add_device(port), "add.xml"), workdir=work) as host:
                host.wait_for(lambda r: "1" in (description_devices(r) or {}), timeout=DEADLINE)
                check_summary(self, host.stop())
            text, saved = saved_devices(work)
            self.assertIn("1", saved)
            self.assertEqual("DDG9691", saved["1"].get("encrypt"))
            self.assertNotIn(PASSWORD, text)  # only the enciphered form is kept

            # A new run in the same work directory restores the device at Open (the raw description
            # shows the deciphered password; plugin-host masks it otherwise).
            with HostProcess("--show-passwords", workdir=work) as host:
                record = host.wait_for(lambda r: "1" in (description_devices(r) or {}), timeout=DEADLINE)
                device = description_devices(record)["1"]
                self.assertEqual(PASSWORD, device.get("password"))
                self.assertEqual(str(port), device.get("Port"))
                self.assertTrue(any(r.get("op") == "decipher" and r.get("result") == 0 for r in host.records))
                check_summary(self, host.stop())

            # Removing it empties the description and the file.
            with HostProcess("--config", write_document(work, REMOVE_DEVICE, "remove.xml"), workdir=work) as host:
                host.wait_for(lambda r: description_devices(r) == {}, timeout=DEADLINE)
                check_summary(self, host.stop())
            self.assertEqual({}, saved_devices(work)[1])


if __name__ == "__main__":
    unittest.main()
