"""Turns a model file into the camera's store: the "table.*" keys, the fixed getter
replies and the streams to serve. "config" and "replies" in the model override what
is made here, key by key (a reply of "Error" makes the camera refuse that request)."""
AUDIO_NAMES = {"PCMU": "G.711Mu", "PCMA": "G.711A", "L16": "PCM", "G726": "G.726", "AAC": "AAC"}
VIDEO_TYPES = "H.264,H.265,MJPG"


def _fmt(name, video, audio, enabled, caps):
    v = video or {}
    out = [
        ("VideoEnable", "true" if enabled and v.get("enable", True) else "false"),
        ("Video.Compression", v.get("codec", "H.264")),
        ("Video.Width", v.get("width", 640)), ("Video.Height", v.get("height", 360)),
        ("Video.FPS", v.get("fps", 25)), ("Video.GOP", v.get("gop", 25)),
        ("Video.BitRate", v.get("bitrate", 1024)), ("Video.BitRateControl", v.get("control", "CBR")),
        ("Video.Quality", v.get("quality", 4)), ("Video.QualityRange", 6),
        ("Video.Profile", v.get("profile", "Main").capitalize()),
    ]
    if name.startswith("MainFormat"):
        a = audio or {}
        out += [("AudioEnable", "true" if audio and a.get("enable", True) else "false"),
                ("Audio.Compression", AUDIO_NAMES.get(a.get("codec", "PCMU"), "G.711Mu")),
                ("Audio.Frequency", a.get("rate", 8000)), ("Audio.Depth", 16)]
    return out


OWN_BRANDS = ("Ostrel Basics", "Brennic Security Products")


def region_form(dev, motion):
    """Where the camera keeps its motion rows: under MotionDetectWindow[0] from firmware 2.6 on
    (own brands never), unless the model names the form."""
    if motion.get("region_key") in ("Region", "MotionDetectWindow"):
        return motion["region_key"]
    if dev.get("vendor") in OWN_BRANDS:
        return "Region"
    head = str(dev.get("version", "2.600.1"))[:4]
    digits = ""
    for c in head:
        if not (c.isdigit() or (c == "." and "." not in digits)):
            break
        digits += c
    try:
        version = float(digits)
    except ValueError:
        version = 0.0
    return "MotionDetectWindow" if version >= 2.6 else "Region"


def _rows(motion):
    rows = motion.get("rows", 4194303)
    return list(rows) + [0] * (18 - len(rows)) if isinstance(rows, list) else [rows] * 18


def _covers(inp):
    """Privacy covers: a count of covers switched off at 0,0,0,0, or a list of
    {"on": bool, "rect": [x0, y0, x1, y1]} on the 0..8191 scale."""
    covers = inp.get("covers", 4)
    if isinstance(covers, int):
        return [{"on": False, "rect": [0, 0, 0, 0]} for _ in range(covers)]
    return [{"on": bool(c.get("on", False)), "rect": list(c.get("rect", [0, 0, 0, 0]))} for c in covers]


def _input_keys(i, inp, model, extra):
    cfg = []
    streams = inp.get("streams", [])
    main = streams[0] if streams else {}
    if not main.get("video"):
        main = dict(main, video={})
    t = "table."
    for f in ("MainFormat[0]", "MainFormat[1]"):
        cfg += [("%sEncode[%d].%s.%s" % (t, i, f, k), v)
                for k, v in _fmt(f, main.get("video"), main.get("audio"), True, None)]
    for k in range(extra):
        s = streams[k + 1] if k + 1 < len(streams) else {"video": {"width": 352, "height": 288}}
        cfg += [("%sEncode[%d].ExtraFormat[%d].%s" % (t, i, k, key), v)
                for key, v in _fmt("ExtraFormat", s.get("video"), None, k + 1 < len(streams), None)]
    color = inp.get("color", {})
    for p in range(3):
        for key in ("Brightness", "Contrast", "Saturation", "Hue", "Gamma"):
            cfg.append(("%sVideoColor[%d][%d].%s" % (t, i, p, key), color.get(key.lower(), 50)))
    motion = inp.get("motion", {})
    md = "%sMotionDetect[%d]." % (t, i)
    cfg += [(md + "Enable", str(motion.get("enable", True)).lower()), (md + "Level", motion.get("level", 3))]
    # "schedule": true (every day around the clock), false (off), or the first section's text per day.
    schedule = motion.get("schedule", True)
    for n in range(8):
        for s in range(6):
            if isinstance(schedule, list) and s == 0:
                text = schedule[n] if n < len(schedule) else "1 00:00:00-23:59:59"
            else:
                text = "%d 00:00:00-23:59:59" % (1 if schedule is True and s == 0 else 0)
            cfg.append((md + "EventHandler.TimeSection[%d][%d]" % (n, s), text))
    window = "MotionDetectWindow[0]." if region_form(model.get("device", {}), motion) == "MotionDetectWindow" else ""
    for r, value in enumerate(_rows(motion)):
        cfg.append((md + window + "Region[%d]" % r, value))
    opts = inp.get("options", {})
    vo = "%sVideoInOptions[%d]." % (t, i)
    cfg += [(vo + "Flip", str(opts.get("flip", False)).lower()),
            (vo + "Mirror", str(opts.get("mirror", False)).lower()),
            (vo + "WideDynamicRange", opts.get("wdr", 0)), (vo + "WideDynamicRangeMode", opts.get("wdr_mode", 0))]
    if model.get("ptz"):
        cfg.append(("%sVideoInRotate[%d][0].Flip" % (t, i), str(opts.get("flip", False)).lower()))
    for n, cover in enumerate(_covers(inp)):
        vw = "%sVideoWidget[%d].Covers[%d]." % (t, i, n)
        on = "true" if cover["on"] else "false"
        cfg += [(vw + "EncodeBlend", on), (vw + "PreviewBlend", on)]
        cfg += [(vw + "Rect[%d]" % r, v) for r, v in enumerate(cover["rect"])]
    exp = inp.get("exposure", {})
    for p in range(3):
        ve = "%sVideoInExposure[%d][%d]." % (t, i, p)
        cfg += [(ve + "Mode", 0), (ve + "WideDynamicRange", exp.get("wdr", 0)),
                (ve + "WideDynamicRangeMode", exp.get("wdr_mode", 0))]
    return cfg


def _caps(i, inp, extra, prefix):
    caps = inp.get("caps", {})
    out = []
    main = (inp.get("streams") or [{}])[0].get("video") or {}
    fmts = ["MainFormat[0]"] + ["ExtraFormat[%d]" % k for k in range(extra)]
    for f in fmts:
        c = caps.get("main" if f.startswith("Main") else "extra", {})
        base = "%scaps[%d].%s." % (prefix, i, f)
        out += [(base + "Video.CompressionTypes", c.get("compression", VIDEO_TYPES)),
                (base + "Video.FPSMax", c.get("fps_max", main.get("fps", 25))),
                (base + "Video.ResolutionTypes", c.get("resolutions", "1280x720,640x360,352x288")),
                (base + "Video.BitRateOptions", c.get("bitrate", "32,8192"))]
        if f.startswith("Main"):
            out.append((base + "Audio.CompressionTypes", "G.711A,G.711Mu,PCM,G.726,AAC"))
    return out


def expand(model, rtsp_port):
    dev = model.get("device", {})
    inputs = model.get("inputs", [{}])
    extra = int(dev.get("max_extra_streams", max(1, max(len(i.get("streams", [])) for i in inputs) - 1)))
    alarm = model.get("alarm", {})
    ntp = model.get("ntp", {})
    ptz = model.get("ptz")
    t = "table."
    cfg = [(t + "RTSP.Enable", str(model.get("rtsp", {}).get("enable", True)).lower()),
           (t + "RTSP.Port", rtsp_port), (t + "RTSP.RTP.StartPort", 20000), (t + "RTSP.RTP.EndPort", 40000),
           (t + "Network.Hostname", dev.get("hostname", "camera")),
           (t + "Network.eth0.IPAddress", "127.0.0.1"), (t + "Network.eth0.SubnetMask", "255.0.0.0"),
           (t + "Network.eth0.PhysicalAddress", dev.get("mac", "3c:ef:8c:00:00:01")),
           (t + "VideoStandard", dev.get("video_standard", "PAL")),
           (t + "NTP.Address", ntp.get("address", "pool.ntp.org")),
           (t + "NTP.Enable", str(ntp.get("enable", False)).lower()), (t + "NTP.Port", 123),
           (t + "NTP.TimeZone", ntp.get("timezone", 0)), (t + "NTP.UpdatePeriod", 10)]
    enabled = alarm.get("enabled", [])
    for n in range(alarm.get("inputs", 0)):
        cfg += [(t + "Alarm[%d].Enable" % n, str(enabled[n] if n < len(enabled) else True).lower()),
                (t + "Alarm[%d].Name" % n, "Alarm%d" % (n + 1)), (t + "Alarm[%d].SensorType" % n, "NO")]
    for n in range(alarm.get("outputs", 0)):
        cfg += [(t + "AlarmOut[%d].Mode" % n, 0), (t + "AlarmOut[%d].Name" % n, "AlarmOut%d" % (n + 1))]
    for i, inp in enumerate(inputs):
        cfg += _input_keys(i, inp, model, extra)

    replies = {
        "magicBox.cgi?action=getDeviceType": "type=%s" % dev.get("type", "RVK-IPC"),
        "magicBox.cgi?action=getSoftwareVersion": "version=%s" % dev.get("version", "2.600.1"),
        "magicBox.cgi?action=getVendor": "vendor=%s" % dev.get("vendor", "General"),
        "magicBox.cgi?action=getSerialNo": "sn=%s" % dev.get("serial", "RVK0000001"),
        "magicBox.cgi?action=getHardwareVersion": "version=1.00",
        "magicBox.cgi?action=getMachineName": "name=%s" % dev.get("hostname", "camera"),
        "magicBox.cgi?action=getProductDefinition&name=MaxExtraStream": "table.MaxExtraStream=%d" % extra,
        "alarm.cgi?action=getInSlots": "result=%d" % alarm.get("inputs", 0),
        "alarm.cgi?action=getOutSlots": "result=%d" % alarm.get("outputs", 0),
    }
    prefix = "caps." if model.get("caps_prefix") == "caps." else ""
    caps = []
    for i, inp in enumerate(inputs):
        caps += _caps(i, inp, extra, prefix)
    replies["encode.cgi?action=getConfigCaps"] = "\n".join("%s=%s" % kv for kv in caps)
    vcaps = [("caps.Flip", "true"), ("caps.Mirror", "true"), ("caps.Rotate90", "false"),
             ("caps.WideDynamicRange", "true"), ("caps.MaxHeight", 1080), ("caps.MaxWidth", 1920)]
    replies["devVideoInput.cgi?action=getCaps&channel=0"] = "\n".join("%s=%s" % kv for kv in vcaps)
    if ptz:
        pc = [("caps.PresetMax", ptz.get("preset_max", 255)), ("caps.PresetMin", 1),
              ("caps.PanSpeedMax", ptz.get("pan_speed_max", 8)), ("caps.PanSpeedMin", 1),
              ("caps.TileSpeedMax", ptz.get("tilt_speed_max", 8)), ("caps.TileSpeedMin", 1),
              ("caps.Pan", "true"), ("caps.Tile", "true"), ("caps.Zoom", "true"), ("caps.Preset", "true")]
        replies["ptz.cgi?action=getCurrentProtocolCaps&channel=0"] = "\n".join("%s=%s" % kv for kv in pc)
    else:
        replies["ptz.cgi?action=getCurrentProtocolCaps&channel=0"] = "Error"

    config = {k: str(v) for k, v in cfg}
    config.update({k: str(v) for k, v in model.get("config", {}).items()})
    replies.update(model.get("replies", {}))

    streams = []
    for i, inp in enumerate(inputs):
        for s, st in enumerate(inp.get("streams", [])):
            if st.get("video") or st.get("audio"):
                streams.append({"channel": i + 1, "subtype": s, "video": st.get("video"),
                                "audio": st.get("audio"),
                                "shared": st.get("shared", False)})
    return config, replies, streams, bool(ptz)
