"""What a served clip holds, read with ffmpeg and ffprobe, and what rtsp_receive wrote."""
import json
import struct
import subprocess


def pieces(path):
    """The pieces rtsp_receive wrote: [4-byte big-endian length][bytes] each."""
    out = []
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos + 4 <= len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        out.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return out


def split_annexb(data):
    """NAL units of an Annex B stream, without their start codes."""
    units, i, start = [], 0, None
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        if start is not None:
            end = j - 1 if j > 0 and data[j - 1] == 0 else j
            units.append(data[start:end])
        start = j + 3
        i = j + 3
    if start is not None:
        units.append(data[start:])
    return [u for u in units if u]


def file_nal_units(path, codec):
    """NAL units of an MP4 clip, in decoding order (parameter sets from the sample entry first)."""
    fmt, bsf = ("h264", "h264_mp4toannexb") if codec == "H264" else ("hevc", "hevc_mp4toannexb")
    raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", str(path), "-c:v", "copy",
                          "-bsf:v", bsf, "-f", fmt, "-"], check=True, capture_output=True).stdout
    return split_annexb(raw)


def packet_data(path, stream):
    """The packets of one stream of a clip, as bytes each."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=size",
                            "-of", "json", str(path)], check=True, capture_output=True, text=True).stdout
    sizes = [int(p["size"]) for p in json.loads(probe)["packets"]]
    raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", str(path), "-map", "0:" + stream,
                          "-c", "copy", "-f", "data", "-"], check=True, capture_output=True).stdout
    out, pos = [], 0
    for n in sizes:
        out.append(raw[pos:pos + n])
        pos += n
    return out


def wav_data(path):
    """The data chunk of a WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if tag == b"data":
            return data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    return b""


def nal_type(unit, codec):
    return unit[0] & 0x1F if codec == "H264" else (unit[0] >> 1) & 0x3F


# Parameter sets and access unit delimiters, which the server's parser inserts on its own, and
# for H.265 the SEI units that it leaves out.
INSERTED = {"H264": {7, 8, 9}, "H265": {32, 33, 34, 35, 39, 40}}


def jpeg_size(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "json",
                            str(path)], check=True, capture_output=True, text=True).stdout
    s = json.loads(probe)["streams"][0]
    return s["width"], s["height"]


def jpeg_decodes(path):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", str(path), "-f", "null", "-"],
                       capture_output=True, text=True)
    return r.returncode == 0 and not r.stderr.strip()
