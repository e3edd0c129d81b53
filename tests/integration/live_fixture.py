"""plugin-host with --camera against camera-sim: what the live tests share."""
import json
import subprocess

from harness import parse_document

PLUGIN_ID = 0x490000
# Generous for qemu and the sanitizers.
DEADLINE = 240.0


def camera_url(sim, options=""):
    return "http://admin:secret@%s:%d/%s" % (sim.url_host, sim.ready["http"], options)


def video_word(device, channel, stream):
    return (stream << 28) | (channel & 0xFF) | ((device << 8) & 0xFFFF) | PLUGIN_ID


def audio_word(device, channel):
    return ((device << 8) & 0xFFFF) | ((channel + 16) & 0xFF) | PLUGIN_ID


def frames(records, source=None, cls=None):
    return [r for r in records if r.get("class") in ((cls,) if cls else (1, 2))
            and (source is None or r["source"] == source)]


def is_frame(source, cls=1):
    return lambda r: r.get("class") == cls and r.get("source") == source


def status_root(record):
    doc = record.get("document")
    return parse_document(doc) if doc and record.get("class") == 4 else None


def channel_status(record, stream):
    """The Channel element of a stream's connection document, or None."""
    root = status_root(record)
    if root is None:
        return None
    for device in root.iter("Device"):
        parent = device
        if stream:
            parent = next((c for c in device.findall("Context") if c.get("Number") == str(stream)), None)
            if parent is None:
                continue
        elif device.find("Context") is not None:
            continue
        channel = parent.find("Codec/Encoder/Channel")
        if channel is not None:
            return channel
    return None


def served(sim, subtype, kind="video"):
    for mount in sim.control("GET", "/media")["mounts"]:
        if mount["subtype"] == subtype and mount["channel"] == 1:
            return next(t for t in mount["tracks"] if t["kind"] == kind)
    raise AssertionError("no mount for subtype %d" % subtype)


def frame_ms(record):
    return record["seconds"] * 1000 + record["milliseconds"]


def probe_frames(path):
    """Width, height and decoded frame count of a recorded elementary stream."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=width,height,nb_read_frames", "-of", "json", str(path)],
                         check=True, capture_output=True, text=True).stdout
    s = json.loads(out)["streams"][0]
    return s["width"], s["height"], int(s["nb_read_frames"])


def leading_nal_types(path, count=3):
    with open(path, "rb") as f:
        data = f.read(65536)
    types, i = [], 0
    while len(types) < count:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        types.append(data[j + 3] & 0x1F)
        i = j + 3
    return types
