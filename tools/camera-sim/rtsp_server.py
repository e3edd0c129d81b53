"""The camera's RTSP service: GStreamer's RTSP server in a process of its own.

Run by rtsp_service.py as `python3 rtsp_server.py CONFIG.json`. It prints one JSON
line {"rtsp": PORT} once it listens, then a line "rtsp_request<TAB>..." for each
request it answers (written by mountpath.c), then serves until SIGTERM or until its standard
input (a pipe from the simulator) closes. One port carries RTP
over UDP, interleaved TCP and the HTTP tunnel."""
import ctypes
import json
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

import clip_loop  # noqa: E402

METHODS = {"basic": GstRtsp.RTSPAuthMethod.BASIC, "digest": GstRtsp.RTSPAuthMethod.DIGEST}


def gpointer(obj):
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return get(obj.__gpointer__, None)


def make_auth(ext, cfg):
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "user")
    mode = cfg["mode"]
    if mode in ("basic", "both"):
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(cfg["user"], cfg["password"]), token)
    if mode in ("digest", "both"):
        auth.add_digest(cfg["user"], cfg["password"], token)
    methods = int(METHODS["basic"]) | int(METHODS["digest"]) if mode == "both" else int(METHODS[mode])
    ext.camsim_auth_set_methods(ctypes.c_void_p(gpointer(auth)), methods)
    return auth


def main():
    cfg = json.load(open(sys.argv[1]))
    Gst.init(None)
    ext = ctypes.CDLL(cfg["extension"])
    ext.camsim_install(cfg.get("keep_keys", "").encode())

    server = GstRtspServer.RTSPServer()
    server.set_address(cfg.get("address", "127.0.0.1"))
    server.set_service(str(cfg.get("port", 0)))
    server.get_thread_pool().set_max_threads(cfg.get("max_threads", 32))
    auth = cfg.get("auth")
    if auth and auth.get("mode", "none") != "none":
        server.set_auth(make_auth(ext, auth))
    ext.camsim_log_requests(ctypes.c_void_p(gpointer(server)))
    mounts = server.get_mount_points()
    role = Gst.Structure.new_from_string(
        "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")
    for m in cfg["mounts"]:
        f = GstRtspServer.RTSPMediaFactory()
        f.set_launch(m["launch"])
        f.set_shared(bool(m.get("shared", False)))
        # Live-style clock: a PLAY range never seeks a pipeline that clients share.
        f.set_publish_clock_mode(GstRtspServer.RTSPPublishClockMode.CLOCK_AND_OFFSET)
        f.add_role_from_structure(role)
        if m.get("loop"):
            f.set_media_gtype(clip_loop.ClipMedia)
            f.connect("media-configure", lambda _f, media: clip_loop.follow(media))
        mounts.add_factory(m["path"], f)

    timeout = cfg.get("session_timeout", 0)
    if timeout:
        # Sessions announce the shorter timeout and expire when nothing keeps them alive.
        pool = server.get_session_pool()

        def on_client(_server, client):
            client.connect("new-session", lambda _client, session: session.set_timeout(timeout))
        server.connect("client-connected", on_client)

        def cleanup():
            pool.cleanup()
            return True
        GLib.timeout_add(250, cleanup)

    if server.attach(None) == 0:
        port = cfg.get("port", 0)
        print(json.dumps({"error": "cannot listen for RTSP on %s %s" % (cfg.get("address", "127.0.0.1"),
                                                                         "port %d" % port if port else "(any port)")}),
              flush=True)
        return 1
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)

    def on_stdin(fd, _cond):
        if not os.read(fd, 4096):
            loop.quit()
            return False
        return True
    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      on_stdin)
    print(json.dumps({"rtsp": server.get_bound_port()}), flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
