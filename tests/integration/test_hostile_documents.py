"""Server documents that TinyXML would read leniently, or spend minutes on, are refused whole with
one line each, and the plug-in goes on: the next document is applied and it unloads normally."""
import os
import tempfile
import unittest

from harness import HostProcess, check_summary, parse_document, write_document

DEADLINE = 120.0
DEVICES = '<qDVR Delta="1"><Devices ID="4784128">%s</Devices></qDVR>'
ADD = DEVICES % '<Device Number="1" Enabled="0" ipAddress="127.0.0.1" Port="9" HttpConfig="1"/>'
# Each is refused whole: (document, start of the line that says why).
HOSTILE = [
    # One element with 300,000 attributes: TinyXML's check for a repeated name took minutes.
    ((DEVICES % ('<Device Number="2" ipAddress="127.0.0.2"%s/>' % "".join(' a%d="%d"' % (i, i) for i in range(300000))))
     .encode(), "config xml document error An element has more than 256 attributes"),
    # An unquoted value, which TinyXML read as "1": it removed device 1.
    ((DEVICES % '<Device Number=1 ipAddress=""/>').encode(), "config xml document error Not well-formed XML: an attribute value"),
    # A Latin-1 address, which was saved as it came.
    ((DEVICES % '<Device Number="1" ipAddress="caf\xe9"/>').encode("latin-1"), "config xml document error Not UTF-8"),
]
ADD_SECOND = DEVICES % '<Device Number="2" Enabled="0" ipAddress="127.0.0.2" Port="9" HttpConfig="1"/>'


def description_devices(record):
    if record.get("class") != 256 or "<Devices" not in record.get("document", ""):
        return None
    return {d.get("Number"): d.get("ipAddress") for d in parse_document(record["document"]).iter("Device")}


class HostileDocumentsTest(unittest.TestCase):
    def test_refused_documents_change_nothing_and_the_plug_in_goes_on(self):
        with tempfile.TemporaryDirectory() as work:
            args = ["--config", write_document(work, ADD, "add.xml")]
            for n, (data, _) in enumerate(HOSTILE):
                args += ["--config", write_document(work, data, "hostile%d.xml" % n)]
            args += ["--config", write_document(work, ADD_SECOND, "add2.xml")]
            with HostProcess(*args, workdir=work) as host:
                # The document after the hostile ones is applied: the loop did not stall on them.
                host.wait_for(lambda r: "2" in (description_devices(r) or {}), timeout=DEADLINE)
                result = host.stop()
            check_summary(self, result)
            self.assertEqual(0, result.returncode, result.describe())
            self.assertTrue(result.summary["unloaded"] and result.summary["readReturned"])
            self.assertFalse(result.summary["stuck"])
            errors = [r["text"] for r in result.logs(75) if r["text"].startswith("config xml document error")]
            self.assertEqual(len(HOSTILE), len(errors), errors)
            for (_, why), error in zip(HOSTILE, errors):
                self.assertTrue(error.startswith(why), error)
            # Device 1 stayed as it was, and device 2 has the address of the document that was applied.
            with open(os.path.join(work, "ravikIpPI.xml"), "rb") as f:
                saved = {d.get("Number"): d.get("ipAddress") for d in parse_document(f.read().decode()).iter("Device")}
            self.assertEqual({"1": "127.0.0.1", "2": "127.0.0.2"}, saved)


if __name__ == "__main__":
    unittest.main()
