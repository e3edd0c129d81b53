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


def add_devices(ports):
    devices = "".join('<Device Number="%d" Enabled="1" ipAddress="127.0.0.1" Port="%d" HttpConfig="1" username="admin" '
                      'password="%s"/>' % (number, port, PASSWORD) for number, port in enumerate(ports, 1))
    return '<qDVR Delta="1"><Devices ID="4784128">%s</Devices></qDVR>' % devices


def kept_copies(directory):
    return sorted(name for name in os.listdir(directory) if name.startswith("ravikIpPI.xml.damaged-"))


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

    def test_a_damaged_file_is_kept_beside_it_and_the_devices_read_in_full_are_restored(self):
        ports = [closed_port() for _ in range(3)]
        with tempfile.TemporaryDirectory() as work:
            with HostProcess("--config", write_document(work, add_devices(ports), "add.xml"), workdir=work) as host:
                host.wait_for(lambda r: len(description_devices(r) or {}) == 3, timeout=DEADLINE)
                check_summary(self, host.stop())
            path = os.path.join(work, "ravikIpPI.xml")
            with open(path, "rb") as f:
                original = f.read()
            ends = {str(n): original.index(b"</Device>", original.index(b'<Device Number="%d"' % n)) + len(b"</Device>")
                    for n in (1, 2, 3)}
            # Cut to its first 600 bytes, then inside the third device: each next run keeps the
            # damaged bytes under a name of its own and says so, restores the devices that end
            # before the cut, and saves a complete file again.
            for cut in (600, original.index(b'<Device Number="3"') + 40):
                with self.subTest(cut=cut):
                    damaged = original[:cut]
                    with open(path, "wb") as f:
                        f.write(damaged)
                    before = kept_copies(work)
                    with HostProcess(workdir=work) as host:
                        record = host.wait_for(lambda r: description_devices(r) is not None, timeout=DEADLINE)
                        result = host.stop()
                    check_summary(self, result)
                    added = [name for name in kept_copies(work) if name not in before]
                    self.assertEqual(1, len(added), kept_copies(work))
                    with open(os.path.join(work, added[0]), "rb") as f:
                        self.assertEqual(damaged, f.read())
                    lines = [t for t in result.log_texts() if t.startswith("ravikIpPI.xml could not be loaded")]
                    self.assertEqual(1, len(lines), result.log_texts())
                    self.assertIn("kept in " + added[0], lines[0])
                    restored = {n for n, end in ends.items() if end <= cut}
                    self.assertEqual(restored, set(description_devices(record)))
                    self.assertEqual(restored, set(saved_devices(work)[1]))
            # The first copy still holds the first 600 bytes.
            copies = kept_copies(work)
            self.assertEqual(2, len(copies))
            with open(os.path.join(work, copies[0]), "rb") as f:
                first = f.read()
            with open(os.path.join(work, copies[1]), "rb") as f:
                second = f.read()
            self.assertEqual({original[:600], original[:original.index(b'<Device Number="3"') + 40]}, {first, second})


if __name__ == "__main__":
    unittest.main()
