"""Pre-encoded clips made with ffmpeg, and the GStreamer pipelines that serve them.

Each clip is named after a hash of its settings, so a test that knows a stream's
settings (or reads GET /media) knows exactly which file was sent."""
import hashlib
import json
import subprocess

from cache import cached

VIDEO_CODECS = ("H.264", "H.265", "MJPG", "MPEG4")
AUDIO_CODECS = ("PCMU", "PCMA", "L16", "G726", "AAC")

VIDEO_DEFAULTS = {"width": 640, "height": 360, "fps": 25, "gop": 25, "bitrate": 1024, "seconds": 30,
                  "profile": "main", "pattern": "testsrc2"}
AUDIO_DEFAULTS = {"rate": 8000, "seconds": 30, "frequency": 440, "bit_order": "rfc3551", "bitrate": 32}


def _name(kind, spec, ext):
    digest = hashlib.sha1(json.dumps(spec, sort_keys=True).encode()).hexdigest()[:10]
    codec = spec["codec"].replace(".", "").lower()
    return "%s-%s-%s.%s" % (kind, codec, digest, ext)


def _spec(kind, given, defaults, codecs, codec):
    spec = dict(defaults)
    spec.update({k: given[k] for k in defaults if k in given})
    spec["codec"] = given.get("codec", codec)
    if spec["codec"] not in codecs:
        raise ValueError("unknown %s codec %r" % (kind, spec["codec"]))
    return spec


def video_spec(v):
    spec = _spec("video", v, VIDEO_DEFAULTS, VIDEO_CODECS, "H.264")
    if spec["codec"] == "MJPG":
        # RTP/JPEG (RFC 2435) carries no Huffman tables: receivers rebuild the standard ones.
        spec["huffman"] = "default"
    return spec


def audio_spec(a):
    return _spec("audio", a, AUDIO_DEFAULTS, AUDIO_CODECS, "PCMU")


def _ffmpeg(args):
    cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-threads", "2"] + args
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL)


def _video_args(s, out):
    src = "%s=size=%dx%d:rate=%d" % (s["pattern"], s["width"], s["height"], s["fps"])
    frames = int(s["seconds"] * s["fps"])
    args = ["-f", "lavfi", "-i", src, "-frames:v", str(frames)]
    gop = ["-g", str(s["gop"]), "-keyint_min", str(s["gop"]), "-bf", "0"]
    rate = "%dk" % s["bitrate"]
    if s["codec"] == "H.264":
        args += ["-c:v", "libx264", "-preset", "veryfast", "-profile:v", s["profile"], "-sc_threshold", "0",
                 "-b:v", rate, "-maxrate", rate, "-bufsize", rate, "-pix_fmt", "yuv420p"] + gop
    elif s["codec"] == "H.265":
        params = "bframes=0:keyint=%d:min-keyint=%d:scenecut=0:log-level=error" % (s["gop"], s["gop"])
        args += ["-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1", "-b:v", rate,
                 "-x265-params", params, "-pix_fmt", "yuv420p"]
    elif s["codec"] == "MJPG":
        args += ["-c:v", "mjpeg", "-q:v", "5", "-huffman", "default", "-pix_fmt", "yuvj420p"]
    else:
        args += ["-c:v", "mpeg4", "-b:v", rate] + gop + ["-pix_fmt", "yuv420p"]
    return args + ["-movflags", "+faststart", "-f", "mp4", str(out)]


def _audio_args(s, out):
    src = "sine=frequency=%d:sample_rate=%d" % (s["frequency"], s["rate"])
    args = ["-f", "lavfi", "-i", src, "-t", str(s["seconds"]), "-ac", "1"]
    if s["codec"] == "AAC":
        return args + ["-c:a", "aac", "-b:a", "%dk" % max(s["bitrate"], 24), "-movflags", "+faststart",
                       "-f", "mp4", str(out)]
    # G.726 is encoded while serving from this PCM file: no demuxer here reads G.726.
    pcm = {"PCMU": "pcm_mulaw", "PCMA": "pcm_alaw"}.get(s["codec"], "pcm_s16le")
    return args + ["-c:a", pcm, "-f", "wav", str(out)]


def video_file(cache, v):
    s = video_spec(v)
    return s, cached(cache, _name("video", s, "mp4"), lambda tmp: _ffmpeg(_video_args(s, tmp)))


def audio_file(cache, a):
    s = audio_spec(a)
    ext = "m4a" if s["codec"] == "AAC" else "wav"
    return s, cached(cache, _name("audio", s, ext), lambda tmp: _ffmpeg(_audio_args(s, tmp)))


def _q(path):
    return '"%s"' % str(path).replace('"', '\\"')


def video_branch(s, path, pay):
    src = "filesrc location=%s ! qtdemux name=clip-%s ! " % (_q(path), pay)
    if s["codec"] == "H.264":
        return src + "h264parse ! rtph264pay name=%s pt=96 config-interval=-1" % pay
    if s["codec"] == "H.265":
        return src + "h265parse ! rtph265pay name=%s pt=96 config-interval=-1" % pay
    if s["codec"] == "MJPG":
        return src + "jpegparse ! rtpjpegpay name=%s pt=26" % pay
    return src + "mpeg4videoparse ! rtpmp4vpay name=%s pt=96 config-interval=-1" % pay


def audio_branch(s, path, pay):
    c = s["codec"]
    src = "filesrc location=%s ! %s name=clip-%s ! " % (_q(path), "qtdemux" if c == "AAC" else "wavparse", pay)
    if c == "PCMU":
        return src + "rtppcmupay name=%s pt=0" % pay
    if c == "PCMA":
        return src + "rtppcmapay name=%s pt=8" % pay
    if c == "L16":
        return src + "audioconvert ! audio/x-raw,format=S16BE ! rtpL16pay name=%s pt=97" % pay
    if c == "G726":
        aal2 = "true" if s["bit_order"] == "aal2" else "false"
        return src + ("avenc_g726 bitrate=%d ! rtpg726pay name=%s pt=98 force-aal2=%s"
                      % (s["bitrate"] * 1000, pay, aal2))
    return src + "aacparse ! rtpmp4gpay name=%s pt=99" % pay
