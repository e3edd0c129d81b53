#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets that read camera and network input, from
camera-sim's own replies and event parts (tools/camera-sim) and the unit tests' fixtures:

    tests/fuzz/make_seeds.py        (re-run after a model or a target's input layout changes)

Each seed is in the target's input layout (see the comment at the top of each fuzz_*.cpp)."""
import hashlib
import json
import os
import re
import struct
import sys

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SIM = os.path.join(ROOT, "tools", "camera-sim")
sys.path.insert(0, SIM)
from cgi_store import CgiStore  # noqa: E402
from events import part  # noqa: E402
from models.expand import expand  # noqa: E402

MODELS = ("ptz.json", "one-input.json", "encoder-4.json", "oem-kelda.json")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def store(model):
    with open(os.path.join(SIM, "models", model)) as f:
        m = json.load(f)
    config, replies, _, ptz = expand(m, 8554)
    return CgiStore(config, replies, ptz=ptz)


def ask(cam, path):
    script, _, query = path.partition("?")
    status, body = cam.handle("/cgi-bin/" + script, query)
    return body if isinstance(body, str) else "Error\r\n"


def reply_paths():
    """The rows of kReplyPaths in fuzz_device_replies.cpp, in order."""
    with open(os.path.join(HERE, "fuzz_device_replies.cpp")) as f:
        text = f.read()
    block = text[text.index("kReplyPaths[] = {"):]
    block = block[:block.index("};")]
    return re.findall(r'^\s*"([^"]*)",', block, re.M)


def record(selector, body):
    body = body.encode() if isinstance(body, str) else body
    return bytes([selector]) + struct.pack(">H", len(body)) + body


def getters():
    """The camera getters of the table, in the order the device sends them."""
    return [row for row in reply_paths() if ".cgi?action=get" in row]


def device_replies():
    rows = reply_paths()

    def row(path):
        return rows.index(path)

    for model in MODELS:
        cam = store(model)
        name = model[:-5]
        discovery = b"".join(record(row(p), ask(cam, p)) for p in getters())
        write("fuzz_device_replies", "discovery-" + name, discovery)
        # Then each server document, its set requests answered as the camera does.
        after = b"".join(record(0xF0 + d, "") + record(rows.index("action=setConfig"), "OK\r\n") * 3
                         for d in range(16))  # every document selector
        write("fuzz_device_replies", "documents-" + name, discovery + after)
    cam = store("ptz.json")
    refused = b"".join(record(row(p), "Error\r\n" if "ptz" in p or "VideoWidget" in p else ask(cam, p))
                       for p in getters())
    write("fuzz_device_replies", "refusing-ptz", refused)


def cgi_replies():
    for model in MODELS:
        cam = store(model)
        for path in getters():
            body = ask(cam, path)
            write("fuzz_cgi_reply", hashlib.sha1(body.encode()).hexdigest()[:16], body)
    write("fuzz_cgi_reply", "ok", "OK\r\n")
    write("fuzz_cgi_reply", "error", "Error\r\nBad Request!\r\n")


def event_stream():
    parts = {
        "motion": part("Code=VideoMotion;action=Start;index=0") + part("Code=VideoMotion;action=Stop;index=0"),
        "alarm": part("Code=AlarmLocal;action=Start;index=2") + part("Code=AlarmLocal;action=Stop;index=2"),
        "heartbeat": part("Heartbeat", content_type=False),
        "no-length": part("Code=VideoMotion;action=Start;index=0", content_length=False) +
                     part("Code=AlarmLocal;action=Start;index=1"),
        "short-length": part("Code=AlarmLocal;action=Start;index=3", content_length=10) +
                        part("Code=VideoMotion;action=Stop;index=0"),
    }
    for mode in range(4):
        for name, data in parts.items():
            write("fuzz_event_stream", "%s-%d" % (name, mode), bytes([mode]) + data)


def rtp(seq, timestamp, payload=b"\x65" * 40, marker=True, pt=96, ssrc=0x5A9B2C3D):
    return struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq, timestamp, ssrc) + payload


def sender_report(ssrc=0x5A9B2C3D, rtp_time=90000):
    sr = struct.pack(">BBHIIIIII", 0x80, 200, 6, ssrc, 3913056000, 0x80000000, rtp_time, 25, 1000)
    cname = b"user@127.0.0.1"
    sdes = struct.pack(">I", ssrc) + bytes([1, len(cname)]) + cname
    sdes += b"\0" * (4 - len(sdes) % 4)
    return sr + struct.pack(">BBH", 0x81, 202, len(sdes) // 4) + sdes


def bye(ssrc=0x5A9B2C3D):
    return struct.pack(">BBHI", 0x81, 203, 1, ssrc)


def receiver_report(ssrc=0x1234):
    block = struct.pack(">IIIIII", 0x5A9B2C3D, 2, 100, 5, 0, 0)
    return struct.pack(">BBHI", 0x81, 201, 7, ssrc) + block


def rtcp():
    def rec(kind, data):
        return bytes([kind]) + struct.pack(">H", len(data)) + data

    stream = b"".join(rec(0, rtp(100 + i, 3600 * i)) for i in range(4))
    write("fuzz_rtcp", "rtp-then-sr", b"\0" + stream + rec(1, sender_report()) + rec(2, rtp(104, 14400)))
    write("fuzz_rtcp", "sr-bye", b"\1" + rec(1, sender_report()) + rec(0, rtp(1, 0)) + rec(3, bye()))
    write("fuzz_rtcp", "rr-compound", b"\0" + rec(1, receiver_report() + sender_report()) + rec(2, rtp(7, 9)))
    write("fuzz_rtcp", "app-and-padding", b"\1" + rec(1, struct.pack(">BBHI4s", 0x80, 204, 2, 1, b"name")) +
          rec(1, struct.pack(">BBHI", 0xA0, 200, 1, 1)))


def interleaved(channel, data):
    return b"$" + bytes([channel]) + struct.pack(">H", len(data)) + data


def tunnel():
    head = b"HTTP/1.0 200 OK\r\nServer: GStreamer RTSP Server\r\nContent-Type: application/x-rtsp-tunnelled\r\n" \
           b"Cache-Control: no-store\r\nPragma: no-cache\r\n\r\n"
    reply = b"RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n"
    frames = b"".join(interleaved(0, rtp(10 + i, 3600 * i)) for i in range(6)) + interleaved(1, sender_report())
    for mode in range(4):
        write("fuzz_tunnel_reply", "ok-%d" % mode, bytes([mode]) + head + reply + frames)
    write("fuzz_tunnel_reply", "unauthorized", b"\1HTTP/1.1 401 Unauthorized\r\n"
          b"WWW-Authenticate: Digest realm=\"Login to RVK\", qop=\"auth\", nonce=\"1234\"\r\n\r\n")
    write("fuzz_tunnel_reply", "redirect", b"\2HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:8443/\r\n\r\n"
          b"HTTP/1.0 200 OK\r\n\r\n" + frames)


def time_stamps():
    for text in ("20240115T103000Z", "2024-01-15T10:30:00+02:00", "20240115T103000.123456789Z",
                 "240115T103000-0130", "20240229T000000Z", "20240115_103000", "20231315_103000",
                 "2024-01-15 10:30:00.5Z"):
        write("fuzz_time_stamps", text.replace(":", "").replace(" ", "_"), text)


def header_values():
    values = [
        (0, 'RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=5A9B2C3D;mode="PLAY"'),
        (0, 'RTP/AVP;unicast;client_port=50000-50001;server_port=6970-6971;ssrc=1234ABCD;mode="PLAY"'),
        (0, "RTP/AVP;multicast;destination=224.2.0.1;port=5000-5001;ttl=16;source=127.0.0.1"),
        (1, "url=rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0/stream=0;seq=27583;rtptime=3254003395,"
            "url=rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0/stream=1;seq=1;rtptime=160"),
        (2, "1B7E0A2C3D4E5F60;timeout=60"),
        (2, "Rj1VTTFCtR"),
        (3, "npt=0-"),
        (3, "npt=now-"),
        (3, "npt=12.5-30"),
    ]
    for i, (kind, value) in enumerate(values):
        write("fuzz_rtsp_header_values", "value-%d" % i, bytes([kind]) + value.encode())


def device_documents():
    ident = 'ID="4784128"'
    device = ('<Device Number="1" Enabled="1" ipAddress="127.0.0.1" Port="80" HttpConfig="1" username="admin" '
              'password="pw">')
    config = (
        '<qDVR Delta="1"><Devices %s>%s<Video Inputs="1"><Input Number="0" Name="Input 1" Brightness="60" '
        'Contrast="40" Saturation="55" Hue="50" Sharpness="30"><Schedule><Entry FirstHour="0" LastHour="167" '
        'Record="1"/></Schedule><Mirror Value="1"/><Rotation Value="180"/><WDR Value="70"/><Motion Enabled="1"/>'
        '</Input></Video><Codec><Encoder><Channel Number="0" Standard="0" Framerate="12" Width="1280" Height="720" '
        'Quality="8" Sensitivity="9"><StreamSettings><RateControl><CBR Selected="1">'
        '<TargetBitrate Value="3000"/></CBR></RateControl></StreamSettings></Channel><AudioChannel Number="0"/></Encoder></Codec><Context Number="1"><Codec>'
        '<Encoder><Channel Number="0" Framerate="5" Width="640" Height="360"/></Encoder></Codec></Context>'
        '<Trigger><Input Number="0" Name="door" NormallyClosed="1"/><Output Number="0" Name="bell" '
        'NormallyLow="0"/></Trigger><PTZ Supported="1" Enabled="1"><Presets Input="0" MaxPresets="64" '
        'TourEnabled="1" TourDwell="5" TourIdle="30"><Preset Number="1" Name="gate"><Tour Position="1"/></Preset>'
        '<Preset Number="2" Name="yard"><Tour Position="2"/></Preset></Presets></PTZ></Device></Devices></qDVR>'
        % (ident, device))
    write("fuzz_device_documents", "configure-ptz-relay", config)
    command = (
        '<qDVR><Devices %s><Device Number="1"><Video><Input Number="0" Opcode="33" Parm="5"/>'
        '<Input Number="0" Opcode="53" Parm="3"/><Input Number="0" Opcode="17" Parm="2"/>'
        '<Input Number="0" Opcode="58" Parm="4"/><Input Number="0" Opcode="60" Parm="4"/>'
        '<Input Number="0" Opcode="60" Parm="2" Time="1700000000" Action="3" Alarm="1"/>'
        '<Input Number="0" Action="1" Record="1"/></Video><Context Number="1"><Video><Input Number="0" '
        'Action="1" Record="0"/></Video></Context><Trigger><Output Number="0" Time="1700000000" '
        'Milliseconds="0" Action="7" Alarm="1"/></Trigger></Device></Devices><PTZ %s><Devices %s>'
        '<Device Number="1"><Video><Input Number="0" Opcode="32" Parm="0"/><Input Number="0" Opcode="54" Parm="0"/>'
        '<Input Number="0" Opcode="31" Parm="0"/><Input Number="0" Opcode="59" Parm="4"/></Video></Device>'
        '</Devices></PTZ></qDVR>' % (ident, ident, ident))
    write("fuzz_device_documents", "command-ptz-record-relay", config.replace("</Devices></qDVR>", "") +
          command[len("<qDVR><Devices %s>" % ident):])
    for name in ("add_device.xml", "globals.xml"):
        with open(os.path.join(HERE, "corpus", "fuzz_host_documents", name), "rb") as f:
            write("fuzz_device_documents", name, f.read())


if __name__ == "__main__":
    device_replies()
    cgi_replies()
    event_stream()
    rtcp()
    tunnel()
    time_stamps()
    header_values()
    device_documents()
