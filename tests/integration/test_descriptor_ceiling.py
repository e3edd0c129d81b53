"""Descriptors above select()'s old ceiling of 1024: plugin-host and camera-sim start with 1100
descriptors already open, so every socket either makes lies above it, and two cameras (streams over
TCP and over UDP, the event stream over HTTP) are still served."""
import os
import sys
import tempfile
import unittest

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess
from live_fixture import DEADLINE, camera_url, is_frame, video_word
from test_device_events import input_alarm

HELD = 1100

# Runs a program with HELD open descriptors that it inherits; it execs the program (keeping the pid).
HOLDER = r"""
import os, resource, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
want = %d + 256
if soft < want:
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(want, soft)), hard))
while True:
    fd = os.open("/dev/null", os.O_RDONLY)
    os.set_inheritable(fd, True)
    if fd >= %d:
        break
os.execvp(sys.argv[1], sys.argv[1:])
""" % (HELD, HELD)


def socket_descriptors(pid):
    fds = []
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, name)).startswith("socket:"):
                fds.append(int(name))
        except OSError:
            pass
    return fds


class DescriptorCeilingTest(unittest.TestCase):
    def test_cameras_are_served_on_descriptors_above_1024(self):
        import resource
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if hard != resource.RLIM_INFINITY and hard < HELD + 256:
            self.skipTest("hard descriptor limit %d is too low" % hard)
        holder = (sys.executable, "-c", HOLDER)
        with CameraSim("--user", "admin", "--password", "secret", model=MODELS / "one-input.json",
                       wrapper=holder) as sim, tempfile.TemporaryDirectory() as work:
            with HostProcess("--camera", camera_url(sim), "--camera", camera_url(sim, "#transport=udp"),
                             workdir=work, wrapper=holder) as host:
                for device in (1, 2):
                    for stream in (0, 1):
                        host.wait_for(is_frame(video_word(device, 0, stream)), timeout=DEADLINE, count=25)
                sockets = socket_descriptors(host.process.pid)
                camera_sockets = socket_descriptors(sim.proc.pid)
                # The event stream answers: an alarm reaches the server.
                sim.control("POST", "/event", {"code": "AlarmLocal", "action": "Start", "index": 0, "wait": 30})
                host.wait_for(input_alarm(0, 1), timeout=DEADLINE)
                result = host.stop()
            self.assertEqual(0, result.returncode, result.describe())
            # Control, event and RTSP connections and the UDP media sockets, all above the ceiling.
            self.assertGreaterEqual(len([fd for fd in sockets if fd > HELD]), 8, sockets)
            # The camera's listeners, its event stream and the RTSP connections.
            self.assertGreaterEqual(len([fd for fd in camera_sockets if fd > HELD]), 6, camera_sockets)
            self.assertFalse([t for t in result.log_texts() if "FD_SETSIZE" in t])


if __name__ == "__main__":
    unittest.main()
