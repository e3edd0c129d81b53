"""A stream's rate control against camera-sim through plugin-host: the server's choice becomes the
camera's encoder setting, and the description the server gets back shows it."""
import tempfile
import unittest
from urllib.parse import unquote

from camera_sim_fixture import MODELS, CameraSim
from harness import HostProcess, parse_document, write_document

from test_device_discovery import DEADLINE, config, globals_document


def channel_config(port):
    # The main stream asks for constant quality 7 (camera level 4); the camera runs CBR. A document
    # that creates the device is taken like the saved file, so this one follows it.
    return ('<?xml version="1.0" ?>\n<qDVR Delta="1"><Devices ID="4784128">'
            '<Device Number="1" Enabled="1" ipAddress="127.0.0.1" Port="%d" HttpConfig="1" username="admin" '
            'password="secret"><Codec><Encoder><Channel Number="0"><StreamSettings><RateControl>'
            '<CQ Selected="1"><Quality Value="7"/></CQ></RateControl></StreamSettings></Channel></Encoder></Codec>'
            '</Device></Devices></qDVR>\n' % port)


def main_channel(record):
    doc = record.get("document")
    if not doc or "<Devices" not in doc:
        return None
    for device in parse_document(doc).iter("Device"):
        codec = device.find("Codec")
        if device.get("Number") == "1" and codec is not None:
            return codec.find("Encoder/Channel")
    return None


def read_back(record):
    """CQ selected once the camera's range is known: the camera's reply after the change."""
    channel = main_channel(record)
    rate = channel.find("StreamSettings/RateControl") if channel is not None else None
    if rate is None or rate.find("CQ") is None or rate.find("CBR/TargetBitrate") is None:
        return False
    return rate.find("CQ").get("Selected") == "1" and rate.find("CBR/TargetBitrate").get("Min") == "32"


class StreamSettingsTest(unittest.TestCase):
    def test_server_rate_control_reaches_the_camera_and_the_description(self):
        with CameraSim("--user", "admin", "--password", "secret", "--no-rtsp", model=MODELS / "one-input.json") as sim, \
                tempfile.TemporaryDirectory() as work:
            args = ["--config", write_document(work, globals_document(), "globals.xml"),
                    "--config", write_document(work, config(sim.ready["http"]), "device.xml"),
                    "--config", write_document(work, channel_config(sim.ready["http"]), "channel.xml")]
            with HostProcess(*args, workdir=work) as host:
                record = host.wait_for(read_back, timeout=DEADLINE)
                sets = sim.requests("/cgi-bin/configManager.cgi?action=setConfig&Encode", wait=1, timeout=DEADLINE)
                self.assertEqual(
                    "/cgi-bin/configManager.cgi?action=setConfig"
                    "&Encode[0].MainFormat[0].Video.BitRateControl=VBR&Encode[0].MainFormat[1].Video.BitRateControl=VBR"
                    "&Encode[0].MainFormat[0].Video.Quality=4&Encode[0].MainFormat[1].Video.Quality=4",
                    unquote(sets[0]["target"]))
                store = sim.control("GET", "/store")["config"]
                self.assertEqual("VBR", store["table.Encode[0].MainFormat[0].Video.BitRateControl"])
                self.assertEqual("4", store["table.Encode[0].MainFormat[0].Video.Quality"])
                # Read back from the camera, the finer server quality stays.
                channel = main_channel(record)
                self.assertEqual("7", channel.get("Quality"))
                rate = channel.find("StreamSettings/RateControl")
                self.assertEqual(["CQ", "CBR", "CVBR"], [option.tag for option in rate])
                self.assertEqual("7", rate.find("CQ/Quality").get("Value"))
                # The camera's bitrate range came with its capabilities while it ran CBR.
                target = rate.find("CBR/TargetBitrate")
                self.assertEqual(("2048", "32", "8192"), (target.get("Value"), target.get("Min"), target.get("Max")))


if __name__ == "__main__":
    unittest.main()
