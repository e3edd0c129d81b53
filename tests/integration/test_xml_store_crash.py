"""The saved file survives a writer killed with SIGKILL inside its saves: at each point of a save
the writer announces, and while it saves freely."""
import os
import random
import select
import shlex
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("RAVIK_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build", "native"))
EMULATOR = shlex.split(os.environ.get("RAVIK_EMULATOR", ""))
WRITER = EMULATOR + [os.path.join(BUILD, "tests", "xml_store_writer")]
# Generous for qemu on a loaded machine: running out fails the test.
TIMEOUT = 120
# The points where the writer stops in a save, in order, and whether a kill there leaves the new
# document (else the old one).
POINTS = [("before-write", False), ("mid-write", False), ("after-fsync", True), ("before-rename", True),
          ("after-rename", True)]


def check(path):
    """The generation of the complete document at path, or None when there is none."""
    result = subprocess.run(WRITER + ["check", path], capture_output=True, text=True, timeout=TIMEOUT)
    if result.returncode == 1:
        return None
    if result.returncode != 0:
        raise AssertionError("damaged document (exit %d): %s" % (result.returncode, result.stderr))
    return int(result.stdout)


class Writer:
    """xml_store_writer saving into path; its lines are read as they come."""

    def __init__(self, mode, path):
        self.proc = subprocess.Popen(WRITER + [mode, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buffer = b""

    def line(self):
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buffer:
            if not select.select([fd], [], [], TIMEOUT)[0]:
                raise AssertionError("the writer said nothing for %d s after %r" % (TIMEOUT, self.buffer))
            chunk = os.read(fd, 4096)
            if not chunk:
                raise AssertionError("the writer ended (exit %s) after %r" % (self.proc.wait(), self.buffer))
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def expect(self, word, generation):
        line, wanted = self.line(), "%s %d" % (word, generation)
        if line != wanted:
            raise AssertionError("the writer said %r, not %r" % (line, wanted))

    def go(self):
        self.proc.stdin.write(b"go\n")
        self.proc.stdin.flush()

    def kill(self):
        """Kills the writer; the generations it reported saved before it died."""
        self.proc.kill()
        rest = self.proc.stdout.read()
        self.proc.wait(timeout=TIMEOUT)
        self.close()
        lines = (self.buffer + rest).decode().split("\n")
        return [int(l.split()[1]) for l in lines if l.startswith("saved ")]

    def close(self):
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except BrokenPipeError:
                pass
        self.proc.wait(timeout=TIMEOUT)


class XmlStoreCrashTest(unittest.TestCase):
    def save_through(self, writer, generation, stop=None):
        """Takes the writer through the save of generation, up to the point stop if given."""
        writer.expect("start", generation)
        for name, _ in POINTS:
            writer.expect(name, generation)
            if name == stop:
                return
            writer.go()
        writer.expect("saved", generation)

    def test_a_kill_at_each_point_of_a_save_leaves_the_old_or_the_new_document(self):
        for point, new in POINTS:
            for earlier in (0, 2):
                with self.subTest(point=point, earlier_saves=earlier), tempfile.TemporaryDirectory() as work:
                    path = os.path.join(work, "ravikIpPI.xml")
                    writer = Writer("save", path)
                    try:
                        writer.expect("ready", 0)
                        for generation in range(1, earlier + 1):
                            self.save_through(writer, generation)
                        self.save_through(writer, earlier + 1, stop=point)
                    finally:
                        writer.kill()
                    expected = earlier + 1 if new else (earlier or None)
                    self.assertEqual(expected, check(path))
                    # Loading again (the first load may have taken the companion) finds the same.
                    self.assertEqual(expected, check(path))
                    # A writer after the crash loads that document and saves over what was left.
                    writer = Writer("save", path)
                    try:
                        writer.expect("ready", expected or 0)
                        self.save_through(writer, (expected or 0) + 1)
                    finally:
                        writer.close()
                    self.assertEqual((expected or 0) + 1, check(path))

    def test_kills_while_saving_freely_leave_the_old_or_the_new_document(self):
        # The kill lands wherever the writer happens to be, from the start of a chosen save on:
        # the file holds the last save that returned, or the one under way.
        rng = random.Random(0x5AFE)
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "ravikIpPI.xml")
            for kill in range(20):
                with self.subTest(kill=kill):
                    writer = Writer("run", path)
                    ready = writer.line().split()
                    self.assertEqual("ready", ready[0])
                    committed = int(ready[1])
                    target = committed + rng.randint(1, 4)
                    while writer.line() != "start %d" % target:
                        pass
                    committed = max(writer.kill(), default=target - 1)
                    found = check(path)
                    self.assertIn(found, (committed, committed + 1) if committed else (None, 1))


if __name__ == "__main__":
    unittest.main()
