"""plugin-host --info against the real plug-in: natively, and under qemu for the armhf build."""
import unittest

from harness import check_summary, run_host

PLUGIN_INFO = [0x490000, 0x01000068, 0x01000080, 0x02000010, 0x02000010, 0x0101]
EXPORTS = ["Load", "Unload", "Open", "Close", "Read", "Write", "IOCTL"]


class HostInfoTest(unittest.TestCase):
    def test_info_prints_plugin_info_and_exports(self):
        result = run_host("--info")
        self.assertEqual(result.returncode, 0, result.describe())
        info = [r for r in result.records if "info" in r]
        self.assertEqual(len(info), 1, result.describe())
        self.assertEqual(list(info[0]["info"].values()), PLUGIN_INFO)
        self.assertEqual(info[0]["exports"], EXPORTS)
        self.assertTrue(info[0]["reservedUntouched"], "Load wrote PluginInfo bytes it must leave alone")
        self.assertEqual([c["call"] for c in result.calls()], ["Load", "Unload"])
        self.assertTrue(all(c["result"] == 0 for c in result.calls()))
        check_summary(self, result)


if __name__ == "__main__":
    unittest.main()
