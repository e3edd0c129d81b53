"""Audio from a recording: G.711 mu-law and G.726 (RFC 3551 order) decoding, AAC units behind their
RFC 3640 AU headers put into ADTS for ffmpeg, and a tone check without numpy."""
import json
import math
import struct
import subprocess


def mulaw_decode(data):
    """16-bit samples of G.711 mu-law bytes."""
    out = []
    for b in data:
        b = ~b & 0xFF
        t = (((b & 0x0F) << 3) + 0x84) << ((b & 0x70) >> 4)
        out.append(0x84 - t if b & 0x80 else t - 0x84)
    return out


def s16_samples(raw):
    return list(struct.unpack("<%dh" % (len(raw) // 2), raw[:len(raw) // 2 * 2]))


def ffmpeg_samples(args, data):
    """Mono 16-bit samples that ffmpeg decodes from data on its standard input."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error"] + args + ["-i", "-", "-ac", "1", "-f", "s16le", "-"],
                         input=data, check=True, capture_output=True).stdout
    return s16_samples(raw)


def g726_decode(data, sample_rate=8000):
    """Samples of 32 kbit/s G.726 code words packed per RFC 3551 (ffmpeg's "g726le")."""
    return ffmpeg_samples(["-f", "g726le", "-code_size", "4", "-sample_rate", str(sample_rate)], data)


def au_units(data):
    """The access units of a recording of [00 10, AU-size << 3, unit] frames; raises on a bad header."""
    units, pos = [], 0
    while pos < len(data):
        if data[pos:pos + 2] != b"\x00\x10" or pos + 4 > len(data):
            raise AssertionError("no AU-header section at byte %d" % pos)
        size = struct.unpack(">H", data[pos + 2:pos + 4])[0] >> 3
        units.append(data[pos + 4:pos + 4 + size])
        pos += 4 + size
    if any(len(u) == 0 for u in units) or pos != len(data):
        raise AssertionError("a unit runs past the recording")
    return units


ADTS_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350]


def adts(units, sample_rate, channels):
    """AAC LC units, each behind a 7-byte ADTS header."""
    index = ADTS_RATES.index(sample_rate)
    out = bytearray()
    for u in units:
        n = len(u) + 7
        out += bytes([0xFF, 0xF1, (1 << 6) | (index << 2) | (channels >> 2), ((channels & 3) << 6) | (n >> 11),
                      (n >> 3) & 0xFF, ((n & 7) << 5) | 0x1F, 0xFC]) + u
    return bytes(out)


def count_audio_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                          "-of", "json", str(path)], check=True, capture_output=True, text=True).stdout
    return int(json.loads(out)["streams"][0]["nb_read_frames"])


def tone_blocks(samples, sample_rate, frequency=440):
    """Per block of a whole number of periods, the share of its power at frequency (Goertzel); 1.0 is
    a clean tone. Quiet blocks at the start (a decoder's priming) are left out."""
    periods = 11
    n = round(sample_rate * periods / frequency)
    coeff = 2 * math.cos(2 * math.pi * periods / n)
    # Half-overlapping blocks: a step in phase (a lost or repeated piece) lies inside some block.
    blocks = [samples[i:i + n] for i in range(0, len(samples) - n + 1, n // 2)]
    powers = [sum(x * x for x in b) for b in blocks]
    loud = max(powers, default=0) * 0.01
    start = next((i for i, p in enumerate(powers) if p > loud), len(blocks))
    shares = []
    for block, power in zip(blocks[start:], powers[start:]):
        s1 = s2 = 0.0
        for x in block:
            s1, s2 = x + coeff * s1 - s2, s1
        tone = s1 * s1 + s2 * s2 - coeff * s1 * s2
        shares.append(2 * tone / n / power if power else 0.0)
    return shares
