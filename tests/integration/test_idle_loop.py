"""The real plug-in idle under plugin-host: the loop runs, stops on Close, costs next to no CPU,
and every document handed to it comes back as a release."""
import os
import tempfile
import time
import unittest

from harness import HostProcess, check_summary, log_line, run_host, under_emulator, write_document

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def process_cpu_seconds(pid):
    """User and system CPU time of a running process, all its threads, from /proc."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

EXIT_LINE = "Plug-in Read thread exiting."


class IdleLoopTest(unittest.TestCase):
    def test_loop_runs_until_close(self):
        result = run_host("--seconds", "3")
        self.assertEqual(result.returncode, 0, result.describe())
        position = lambda p: result.index(p)
        read_enter = position(lambda r: r.get("call") == "Read" and r.get("event") == "enter")
        close = position(lambda r: r.get("call") == "Close")
        exiting = position(log_line(EXIT_LINE, 0))
        read_return = position(lambda r: r.get("call") == "Read" and "result" in r)
        unload = position(lambda r: r.get("call") == "Unload")
        self.assertIsNotNone(read_enter, result.describe())
        self.assertIsNotNone(exiting, result.describe())
        # Read ran the whole time: it ended only after Close was called, with its line, before
        # Unload. (Close returns on the host's thread while Read returns on its own, so their two
        # records come in either order.)
        self.assertLess(read_enter, close)
        self.assertLess(read_enter, exiting)
        self.assertLess(exiting, read_return)
        self.assertLess(max(close, read_return), unload)
        self.assertGreaterEqual(result.records[close]["t"], 2900)
        self.assertGreaterEqual(result.records[exiting]["t"], 2900)
        self.assertEqual(result.log_texts().count(EXIT_LINE), 1)
        self.assertEqual(result.logs(100), [])
        self.assertTrue(all(c.get("result") == 0 for c in result.calls() if "event" not in c))
        summary = result.summary
        self.assertTrue(summary["unloaded"] and summary["readReturned"])
        self.assertEqual(summary["unreleased"], 0)
        check_summary(self, result)

    def test_idle_cpu_is_under_five_percent_of_a_core(self):
        # The host's own CPU time (user and system, all threads; under qemu, the emulator's) over
        # a few idle seconds of the running loop, start-up left out. Other load on the machine
        # only stretches the window, and the loop's few passes a second cost a small fraction of
        # the bound.
        window = 3.0
        with HostProcess() as host:
            host.wait_for(lambda r: r.get("call") == "Read" and r.get("event") == "enter")
            start_cpu, start_wall = process_cpu_seconds(host.process.pid), time.monotonic()
            time.sleep(window)  # the measured span itself, not a wait for something to happen
            cpu, wall = process_cpu_seconds(host.process.pid) - start_cpu, time.monotonic() - start_wall
            result = host.stop()
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertLess(cpu / wall, 0.05, "%.3f s of CPU in %.1f s idle%s" % (
            cpu, wall, " (under emulator)" if under_emulator() else ""))

    def test_documents_handed_over_are_released(self):
        with tempfile.TemporaryDirectory() as docs:
            config = write_document(docs, '<?xml version="1.0" ?>\n<qDVR />\n', "config.xml")
            message = write_document(docs, "<qDVR />\n", "write.xml")
            with HostProcess("--config", config, "--write", "0:" + message) as host:
                ioctl = host.wait_for(lambda r: r.get("call") == "IOCTL")
                write = host.wait_for(lambda r: r.get("call") == "Write")
                self.assertTrue(ioctl["queued"] and write["queued"], (ioctl, write))
                lent = {ioctl["buffer"], write["buffer"]}
                releases = host.wait_for(lambda r: r.get("class") == 512, count=2)
                self.assertEqual({r["buffer"] for r in releases}, lent)
                result = host.stop()
        self.assertEqual(result.returncode, 0, result.describe())
        summary = result.summary
        self.assertEqual(summary["unreleased"], 0)
        self.assertEqual(summary["unknownReleases"], 0)
        self.assertEqual(summary["released"], 2)
        check_summary(self, result)


if __name__ == "__main__":
    unittest.main()
