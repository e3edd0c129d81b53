"""scripts/fuzz's report of the plug-in's functions a target entered, on coverage lines of each
form the fuzz build gives."""
import contextlib
import io
import tempfile
import unittest
from pathlib import Path

from plugin_functions import main, plugin_functions

ROOT = "/src/ravik"
BUILD = ROOT + "/build/fuzz"
GCC = "/usr/bin/../lib/gcc/x86_64-linux-gnu/12/../../../../include/c++/12/bits/stl_vector.h"
# (coverage line, the function line reported or None)
CASES = [
    # A source file through the build directory (how ccache's base directory names it).
    ("COVERED_FUNC: hits: 3 edges: 2/3 MediaBuffer::MediaBuffer(MediaBufferConfig const&) %s/../../rtsp/MediaBuffer.cpp:29"
     % BUILD, "hits: 3 edges: 2/3 MediaBuffer::MediaBuffer(MediaBufferConfig const&) rtsp/MediaBuffer.cpp:29"),
    # A header through a layer view.
    ("COVERED_FUNC: hits: 1 edges: 4/5 CDevice::Name() const %s/layers/camera/device/Device.h:88" % BUILD,
     "hits: 1 edges: 4/5 CDevice::Name() const device/Device.h:88"),
    ("COVERED_FUNC: hits: 7 edges: 1/3 DescriptorSet::Word(unsigned int) const "
     "%s/layers/platform/platform/io/DescriptorSet.h:37" % BUILD,
     "hits: 7 edges: 1/3 DescriptorSet::Word(unsigned int) const platform/io/DescriptorSet.h:37"),
    # A source file by its own path (a build without ccache).
    ("COVERED_FUNC: hits: 2 edges: 9/40 ipcam::ParseReply(char const*, unsigned long) %s/ipcam/Reply.cpp:12" % ROOT,
     "hits: 2 edges: 9/40 ipcam::ParseReply(char const*, unsigned long) ipcam/Reply.cpp:12"),
    # The same function through another view: listed once.
    ("COVERED_FUNC: hits: 7 edges: 1/3 DescriptorSet::Word(unsigned int) const "
     "%s/layers/camera/platform/io/DescriptorSet.h:37" % BUILD, None),
    # Not the plug-in: the C++ library, the fuzz harness, another tree.
    ("COVERED_FUNC: hits: 1 edges: 2/4 std::vector<int>::size() const %s:919" % GCC, None),
    ("COVERED_FUNC: hits: 1 edges: 5/12 LLVMFuzzerTestOneInput %s/../../tests/fuzz/fuzz_sdp.cpp:28" % BUILD, None),
    ("COVERED_FUNC: hits: 1 edges: 1/1 Other() /elsewhere/device/Device.cpp:3", None),
    # Not entered.
    ("COVERED_FUNC: hits: 0 edges: 0/3 Idle() %s/../../rtsp/Idle.cpp:5" % BUILD, None),
    ("UNCOVERED_FUNC: hits: 0 edges: 0/3 transport::Depacketizer::Drop(char const*) "
     "%s/layers/platform/platform/rtsp/Depacketizer.h:118" % BUILD, None),
    ("INFO: Seed: 12345", None),
]


class PluginFunctions(unittest.TestCase):
    def test_each_form_of_path(self):
        found = plugin_functions([line + "\n" for line, _ in CASES], ROOT, BUILD)
        self.assertEqual(found, [expected for _, expected in CASES if expected])

    def test_report_counts_per_folder(self):
        with tempfile.TemporaryDirectory() as work:
            coverage, functions = Path(work, "t.coverage"), Path(work, "t.functions")
            for lines, expected in (([line for line, _ in CASES], "4 (platform 1, ipcam 1, rtsp 1, device 1)"),
                                    ([CASES[5][0], CASES[6][0]], "0")):
                with self.subTest(expected):
                    coverage.write_text("\n".join(lines) + "\n")
                    printed = io.StringIO()
                    with contextlib.redirect_stdout(printed):
                        main(ROOT, BUILD, str(coverage), str(functions))
                    self.assertEqual(printed.getvalue(), expected + "\n")
                    self.assertEqual(len(functions.read_text().splitlines()), int(expected.split()[0]))


if __name__ == "__main__":
    unittest.main()
