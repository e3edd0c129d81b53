#!/usr/bin/python3
"""Plays one stream through the HTTP tunnel for ten minutes (not part of the test run) and reports
the frames lost against the count the server sent.

    RAVIK_BUILD=build/native tests/soak/tunnel_soak.py [--minutes 10] [--https]

camera-sim serves a clip as long as the run; the video units received are compared with the
units of the served file, and the receiver's sequence gaps and dropped units are shown."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "integration"))
from camera_sim_process import SOURCE, CameraSim  # noqa: E402
import rtsp_media as media  # noqa: E402

BUILD = Path(os.environ.get("RAVIK_BUILD", SOURCE / "build" / "native"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--minutes", type=float, default=10)
    p.add_argument("--https", action="store_true", help="through the HTTPS tunnel (verification off)")
    a = p.parse_args()
    seconds = int(a.minutes * 60)
    sim = CameraSim("--no-http", "--rtsp-tls", "--clip-seconds", str(seconds), "--no-loop")
    try:
        mount = next(m for m in sim.media()["mounts"] if (m["channel"], m["subtype"]) == (1, 0))
        video = next(t for t in mount["tracks"] if t["kind"] == "video")
        out = Path(tempfile.mkdtemp(prefix="tunnel-soak-"))
        mode, port, fragment = ("tunnels", sim.ports["rtsps"], "#tlsverify=off") if a.https else \
            ("tunnel", sim.ports["rtsp"], "")
        cmd = [str(BUILD / "tests" / "rtsp_receive"), sim.url(1, 0) + fragment, mode, str(out),
               "--seconds", str(seconds + 20), "--tunnel-port", str(port)]
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=seconds + 120)
        summary = json.loads(r.stdout.strip().splitlines()[-1])
    finally:
        sim.stop()
    served = [u for u in media.file_nal_units(video["file"], "H264") if media.nal_type(u, "H264") in (1, 5)]
    got = [u for u in media.pieces(out / "video.bin") if media.nal_type(u, "H264") in (1, 5)]
    # Units before the first one received were sent before the session joined.
    start = served.index(got[0]) if got and got[0] in served else 0
    expected = served[start:]
    lost = len(expected) - sum(1 for g, w in zip(got, expected) if g == w)
    track = next(t for t in summary["tracks"] if t["medium"] == "video")
    print(json.dumps({"served_frames": len(expected), "received_frames": len(got), "frames_lost": lost,
                      "gaps": track["gaps"], "dropped_units": track["dropped_units"], "failed": summary["failed"],
                      "replies": summary["replies"], "cpu_seconds": summary["cpu"]}))
    return 0 if lost == 0 and not summary["failed"] else 1


if __name__ == "__main__":
    sys.exit(main())
