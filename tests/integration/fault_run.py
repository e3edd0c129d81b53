"""What the stream fault tests share: camera-sim behind the tests' own RTSP relay with faults
injected, plugin-host recording the main stream, and the decoder's verdict on the recording."""
import os
import re
import subprocess
import tempfile

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess
from live_fixture import DEADLINE, camera_url, is_frame, served, video_word
from rtsp_fault_relay import FaultRelay

SIM_ARGS = ("--user", "admin", "--password", "secret")
MAIN = video_word(1, 0, 0)
MAIN_PATH = "cam/realmonitor?channel=1&subtype=0"
# The refusal line's status, not "461" anywhere: the port chosen at run time may hold those digits.
REFUSED_461 = "refused: 461 "
MAIN_VIDEO = MAIN_PATH + "/stream=0"
STEP_MS = 40  # the model's 25 frames a second

# What FFmpeg's H.264 decoder says (at -v info, not at -v error) of a damaged picture.
DAMAGE = re.compile(r"conceal|error while decoding|corrupt|decode_slice_header error|no frame!|"
                    r"left block unavailable|top block unavailable|out of range|missing picture",
                    re.IGNORECASE)


def decoder_complaints(path):
    out = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "info", "-i", path, "-f", "null", "-"],
                         capture_output=True, text=True, timeout=300)
    return [line for line in out.stderr.splitlines() if DAMAGE.search(line)]


def picture_digests(path):
    """The MD5 of every decoded picture, in order. A picture whose reference was lost decodes
    without a complaint but differs from every picture the camera's clip decodes to."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"],
                         capture_output=True, text=True, timeout=300, check=True)
    return [line.rsplit(",", 1)[1].strip() for line in out.stdout.splitlines() if line and not line.startswith("#")]


class FaultRun:
    """A mixin for unittest.TestCase."""

    def run_through(self, relay_args, options="", count=250, wait=None):
        """camera-sim behind a relay with the faults given, plugin-host recording the main stream
        until `count` of its frames (or `wait(host, relay)`) arrived. Returns (result, relay,
        damage): damage is None without a recording, else the decoder's complaints and the
        recorded pictures that are none of the clip's."""
        with CameraSim(*SIM_ARGS, model=MODELS / "one-input.json") as sim, tempfile.TemporaryDirectory() as work:
            with FaultRelay(sim.ready["rtsp"], **relay_args) as relay:
                sim.control("POST", "/store", {"config": {"table.RTSP.Port": relay.port}})
                record = os.path.join(work, "record")
                with HostProcess("--camera", camera_url(sim, options), "--record", record,
                                 workdir=os.path.join(work, "host")) as host:
                    if wait:
                        wait(host, relay)
                    else:
                        host.wait_for(is_frame(MAIN), timeout=DEADLINE, count=count)
                    result = host.stop()
                path = os.path.join(record, "d1-c0-s0.h264")
                damage = None
                if os.path.exists(path):
                    clip = set(picture_digests(served(sim, 0)["file"]))
                    foreign = [i for i, d in enumerate(picture_digests(path)) if d not in clip]
                    damage = decoder_complaints(path) + ["picture %d is none of the clip's" % i for i in foreign]
        return result, relay, damage
