"""A stream's encoder settings against camera-sim through plugin-host: the server's new codec,
size and frame rate become one camera set request, and the description shows what the camera
reports afterwards."""
import tempfile
import unittest
from urllib.parse import unquote

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess, write_document

from test_device_discovery import DEADLINE, config, globals_document
from test_stream_settings import main_channel


def encoder_config(port):
    # Motion JPEG at 1280 x 720 and 10 frames per second on a camera that runs H.264 at 25.
    return ('<?xml version="1.0" ?>\n<qDVR Delta="1"><Devices ID="4784128">'
            '<Device Number="1" Enabled="1" ipAddress="127.0.0.1" Port="%d" HttpConfig="1" username="admin" '
            'password="secret"><Codec><Encoder><Channel Number="0" Standard="0" Width="1280" Height="720" '
            'Framerate="10"/></Encoder></Codec></Device></Devices></qDVR>\n' % port)


def host_logs(host):
    return [r.get("text", "") for r in host.records if "text" in r]


def read_back(record):
    channel = main_channel(record)
    return channel is not None and channel.get("Standard") == "0" and channel.get("Framerate") == "10"


class StreamEncodingTest(unittest.TestCase):
    maxDiff = None
    def test_server_encoder_change_reaches_the_camera_and_the_description(self):
        with CameraSim("--user", "admin", "--password", "secret", "--no-rtsp", model=MODELS / "one-input.json") as sim, \
                tempfile.TemporaryDirectory() as work:
            args = ["--config", write_document(work, globals_document(), "globals.xml"),
                    "--config", write_document(work, config(sim.ready["http"]), "device.xml"),
                    "--config", write_document(work, encoder_config(sim.ready["http"]), "encoder.xml")]
            with HostProcess(*args, workdir=work) as host:
                record = host.wait_for(read_back, timeout=DEADLINE)
                sets = sim.requests("/cgi-bin/configManager.cgi?action=setConfig&Encode", wait=1, timeout=DEADLINE)
                # The document is taken before the camera's encoder was read, so the change is built
                # against the defaults (640 x 480, no frame rate): the GOP takes the default two
                # seconds, and no safe bitrate is known for an unknown frame rate.
                main = "&Encode[0].MainFormat[%d].Video."
                self.assertEqual(
                    "/cgi-bin/configManager.cgi?action=setConfig" + (main % 0) + "Width=1280" + (main % 0)
                    + "Height=720" + (main % 0) + "Compression=MJPG" + (main % 0) + "FPS=10" + (main % 1) + "FPS=10"
                    + (main % 0) + "GOP=20" + (main % 1) + "GOP=20",
                    unquote(sets[0]["target"]))
                store = sim.control("GET", "/store")["config"]
                self.assertEqual("MJPG", store["table.Encode[0].MainFormat[0].Video.Compression"])
                self.assertEqual("10", store["table.Encode[0].MainFormat[1].Video.FPS"])
                self.assertIn("Input 1 - Safe Bitrate was not found", host_logs(host))
                channel = main_channel(record)
                self.assertEqual(("0", "1280", "720", "10"),
                                 (channel.get("Standard"), channel.get("Width"), channel.get("Height"),
                                  channel.get("Framerate")))


if __name__ == "__main__":
    unittest.main()
