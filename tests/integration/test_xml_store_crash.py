"""The saved file survives a writer killed with SIGKILL at random points of its saves."""
import os
import random
import shlex
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("RAVIK_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build", "native"))
EMULATOR = shlex.split(os.environ.get("RAVIK_EMULATOR", ""))
WRITER = EMULATOR + [os.path.join(BUILD, "tests", "xml_store_writer")]
KILLS = 200


def check(path):
    result = subprocess.run(WRITER + ["check", path], capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout.strip()


class XmlStoreCrashTest(unittest.TestCase):
    def test_killed_saves_leave_the_old_or_the_new_document(self):
        rng = random.Random(0x5AFE)
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "ravikIpPI.xml")
            saves_seen = 0
            for kill in range(KILLS):
                writer = subprocess.Popen(WRITER + ["save", path], stdout=subprocess.PIPE, text=True)
                ready = writer.stdout.readline().split()
                self.assertEqual("ready", ready[0], "writer could not load the file (kill %d)" % kill)
                committed = int(ready[1])
                time.sleep(rng.uniform(0.0, 0.03))  # the random kill point
                writer.kill()
                lines = writer.stdout.read().split("\n")
                writer.wait(timeout=60)
                writer.stdout.close()
                for line in lines:
                    if line.startswith("saved "):
                        committed = int(line.split()[1])
                        saves_seen += 1

                code, out = check(path)
                if committed == 0:
                    # Killed before the first save ever returned: no file yet, or the first one.
                    self.assertIn(code, (0, 1), "damaged document after kill %d" % kill)
                    if code == 1:
                        continue
                self.assertEqual(0, code, "no complete document after kill %d" % kill)
                # The last save that returned, or the one that was under way when the kill came.
                self.assertIn(int(out), (committed, committed + 1), "kill %d" % kill)
            self.assertGreater(saves_seen, KILLS)


if __name__ == "__main__":
    unittest.main()
