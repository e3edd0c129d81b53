"""The real plug-in idle under plugin-host: the loop runs, stops on Close, costs next to no CPU,
and every document handed to it comes back as a release."""
import tempfile
import unittest

from harness import HostProcess, check_summary, log_line, run_host, under_emulator, write_document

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
        # Read ran the whole time: it ended only after Close, with its line, before Unload.
        self.assertLess(read_enter, close)
        self.assertLess(close, exiting)
        self.assertLess(exiting, read_return)
        self.assertLess(read_return, unload)
        self.assertGreaterEqual(result.records[close]["t"], 2900)
        self.assertEqual(result.log_texts().count(EXIT_LINE), 1)
        self.assertEqual(result.logs(100), [])
        self.assertTrue(all(c.get("result") == 0 for c in result.calls() if "event" not in c))
        summary = result.summary
        self.assertTrue(summary["unloaded"] and summary["readReturned"])
        self.assertEqual(summary["unreleased"], 0)
        check_summary(self, result)

    def test_idle_cpu_is_under_five_percent_of_a_core(self):
        # Start-up and shut-down cost (large under qemu and the sanitizers) is the same in both
        # runs; their difference is what three more idle seconds cost. A loaded machine can
        # only add noise, so the best of a few attempts counts.
        short_seconds, long_seconds = 0.5, 3.5
        attempts = []
        for _ in range(3):
            short = run_host("--seconds", short_seconds)
            long = run_host("--seconds", long_seconds)
            self.assertEqual(short.returncode, 0, short.describe())
            self.assertEqual(long.returncode, 0, long.describe())
            share = (long.cpu_seconds - short.cpu_seconds) / (long_seconds - short_seconds)
            attempts.append(share)
            if share < 0.05:
                break
        self.assertLess(min(attempts), 0.05, "idle CPU share per attempt: %s%s" % (
            ["%.3f" % a for a in attempts], " (under emulator)" if under_emulator() else ""))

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
