"""The receive buffer of the plug-in's RTP sockets during a UDP stream from camera-sim, read from
outside with `ss`: larger than the system's default, up to what the system allows, and a system
that grants less than was asked is named once in the log."""
import os
import re
import subprocess
import tempfile
import unittest

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess
from live_fixture import DEADLINE, camera_url, is_frame, video_word

SIM_ARGS = ("--user", "admin", "--password", "secret")
MAIN = video_word(1, 0, 0)
MAIN_PATH = "cam/realmonitor?channel=1&subtype=0"
LIMIT = "net.core.rmem_max"
FEW_MB = 2 << 20
PICTURE_4K = {"table.Encode[0].MainFormat[0].Video.Width": 3840, "table.Encode[0].MainFormat[0].Video.Height": 2160}


def sysctl(name):
    with open("/proc/sys/net/core/" + name) as f:
        return int(f.read())


def receive_buffers(pid):
    """The receive buffer (skmem rb) of each UDP socket the process holds, as `ss` reports them."""
    out = subprocess.run(["ss", "-uamp"], capture_output=True, text=True, timeout=60, check=True).stdout
    owner = re.compile(r"\bpid=%d," % pid)
    sizes, mine = [], False
    for line in out.splitlines():
        if "users:(" in line:
            mine = bool(owner.search(line))
        match = re.search(r"skmem:\(.*?\brb(\d+)", line)
        if match and mine:
            sizes.append(int(match.group(1)))
            mine = False
    return sizes


class UdpReceiveBufferTest(unittest.TestCase):
    def stream(self, config):
        """The largest receive buffer of plugin-host's UDP sockets while the main stream plays over
        UDP from a camera with `config` in its settings, and the main stream's lines naming the
        system's limit."""
        with CameraSim(*SIM_ARGS, model=MODELS / "one-input.json") as sim, tempfile.TemporaryDirectory() as work:
            if config:
                sim.control("POST", "/store", {"config": config})
            with HostProcess("--camera", camera_url(sim, "#transport=udp"), workdir=work) as host:
                host.wait_for(is_frame(MAIN), timeout=DEADLINE, count=50)
                sizes = receive_buffers(host.process.pid)
                result = host.stop()
        self.assertEqual(0, result.returncode, result.describe())
        self.assertTrue(sizes, "plugin-host holds no UDP socket")
        return max(sizes), [t for t in result.log_texts() if LIMIT in t and MAIN_PATH in t]

    def test_rtp_receive_buffer_holds_key_frames_up_to_the_system_limit(self):
        default, most = sysctl("rmem_default"), sysctl("rmem_max")
        seen = {}
        for name, config in (("1280x720", None), ("3840x2160", PICTURE_4K)):
            with self.subTest(picture=name):
                size, limited = self.stream(config)
                seen[name] = size, limited
                self.assertGreater(size, default)
                # Linux reports twice what it grants for data, and grants at most rmem_max.
                self.assertLessEqual(size, 2 * most)
                self.assertLessEqual(len(limited), 1, limited)
                if limited:
                    self.assertEqual(2 * most, size)
                    self.assertIn("granted %d" % (size // 2), limited[0])
                else:
                    self.assertGreaterEqual(size, 2 * FEW_MB)
        # A larger picture asks for more: it got more, or the system's limit was named.
        if len(seen) == 2:
            (small, _), (large, limited) = seen["1280x720"], seen["3840x2160"]
            self.assertTrue(large > small or limited, seen)


if __name__ == "__main__":
    unittest.main()
