"""camera-sim: a Ravik network camera (by default on 127.0.0.1) for tests and the demo.

Prints one JSON line once ready, {"http": P, "https": Q, "rtsp": R, "control": C, ...}
(0 for a service that is off), then runs until SIGTERM or SIGINT (or, with
--exit-on-stdin-eof, until its standard input closes)."""
import argparse
import json
import os
import random
import resource
import shutil
import signal
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import cache  # noqa: E402
import certs  # noqa: E402
import clips  # noqa: E402
import http_server  # noqa: E402
from auth import MODES, PASSWORD_VARIABLE, Authenticator, read_password_file  # noqa: E402
from camera import Camera  # noqa: E402
from cgi_store import CgiStore  # noqa: E402
from control import Control  # noqa: E402
from events import EventHub  # noqa: E402
from faults import FaultTable  # noqa: E402
from models.expand import expand  # noqa: E402
from request_log import RequestLog  # noqa: E402
from rtsp_service import RtspService, build_extension  # noqa: E402
from tls_proxy import TlsProxy  # noqa: E402


MODELS = HERE / "models"


def model_names():
    return sorted(p.stem for p in MODELS.glob("*.json"))


def resolve_model(text):
    """A model file: a path to one, or the name of one of models/ (with or without ".json")."""
    path = Path(text)
    if path.is_file():
        return path.resolve()
    named = MODELS / (text if text.endswith(".json") else text + ".json")
    if "/" not in text and named.is_file():
        return named.resolve()
    raise argparse.ArgumentTypeError("no model '%s': give a model file or one of %s"
                                     % (text, ", ".join(model_names())))


def port_number(text):
    try:
        port = int(text)
    except ValueError:
        port = -1
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError("'%s' is not a port number (0 to 65535; 0 chooses one)" % text)
    return port


def camera_count(text):
    try:
        count = int(text)
    except ValueError:
        count = 0
    if count < 1:
        raise argparse.ArgumentTypeError("'%s' is not a number of cameras (1 or more)" % text)
    return count


def add_listen_options(p):
    """Where the camera listens: one address, and a port per service (0: chosen at start)."""
    p.add_argument("--bind", default="127.0.0.1", metavar="ADDR",
                   help="address to listen on for every service (default 127.0.0.1; 0.0.0.0 for all)")
    for service in ("http", "https", "rtsp", "control"):
        p.add_argument("--%s-port" % service, type=port_number, default=0, metavar="PORT",
                       help="the %s port (default: chosen at start)" % service)


def port_blocks(count):
    """The first ports of the blocks of count ports above the kernel's ephemeral range, shuffled."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            high = int(f.read().split()[1])
    except (OSError, ValueError, IndexError):
        return []
    starts = list(range(high + 1, 65536 - count + 1, count))
    random.shuffle(starts)
    return starts


def parse_args(argv):
    p = argparse.ArgumentParser(prog="camera-sim", description=__doc__.splitlines()[0],
                                epilog="Exit status 2: a usage error, or a service that cannot listen (one line "
                                       "names the service, the address and the port).")
    p.add_argument("--model", type=resolve_model, default=str(MODELS / "one-input.json"),
                   help="camera model: a JSON file, or the name of one in models/ (%s)" % ", ".join(model_names()))
    add_listen_options(p)
    p.add_argument("--user", default="")
    p.add_argument("--password", default="",
                   help="the login's password; every user of the machine can read the command line: "
                        "prefer --password-file or the environment variable %s" % PASSWORD_VARIABLE)
    p.add_argument("--password-file", metavar="FILE",
                   help="the password: FILE's first line; FILE must be its owner's alone (chmod 600)")
    p.add_argument("--auth", choices=MODES, help="HTTP login (default digest with --user, else none)")
    p.add_argument("--realm", default=None, help="login realm (default from the serial number)")
    p.add_argument("--nonce-lifetime", type=float, default=300.0, help="seconds a Digest nonce stays valid")
    p.add_argument("--no-http", action="store_true")
    p.add_argument("--no-https", action="store_true")
    p.add_argument("--no-rtsp", action="store_true")
    p.add_argument("--rtsp-auth", choices=MODES, help="RTSP login (default: none)")
    p.add_argument("--rtsp-tls", action="store_true", help="TLS in front of the RTSP port (HTTPS tunnel)")
    p.add_argument("--clip-seconds", type=float, help="length of every served clip, overriding the model")
    p.add_argument("--no-loop", action="store_true",
                   help="end every stream with its clip (the server sends RTCP BYE) instead of starting the clip "
                        "again")
    p.add_argument("--rtsp-session-timeout", type=int, default=0,
                   help="RTSP session timeout in seconds announced in SETUP and enforced (default 60)")
    p.add_argument("--cache", help="cache directory for clips and the server extension")
    p.add_argument("--cameras", type=camera_count, default=1,
                   help="serve this many cameras (1 or more) on consecutive HTTP ports, sharing the RTSP service "
                        "(its clips and pipelines); the ready line lists them under \"cameras\"")
    p.add_argument("--exit-on-stdin-eof", action="store_true")
    args = p.parse_args(argv)
    if args.password_file:
        if args.password:
            p.error("--password and --password-file: give one")
        try:
            args.password = read_password_file(args.password_file)
        except ValueError as e:
            p.error(str(e))
    elif not args.password:
        args.password = os.environ.get(PASSWORD_VARIABLE, "")
    return args


class Simulator:
    def __init__(self, args):
        self.args = args
        self.model_path = Path(args.model).resolve()
        http_server.BIND_ADDRESS = args.bind
        self.model = json.loads(self.model_path.read_text())
        self.workdir = Path(tempfile.mkdtemp(prefix="camera-sim-"))
        self.cache = cache.cache_dir(args.cache)
        self.stopped = threading.Event()
        self.rtsp = None
        self.tls = None
        self.mounts = []

    def start(self):
        a = self.args
        self.cert, self.key = certs.make_certificate(self.workdir, a.bind)
        if not a.no_rtsp:
            # The RTSP server would only say that it failed: its address and port are tried here first.
            http_server.bound_socket("rtsp", a.rtsp_port).close()
            self._prepare_rtsp()
            rtsp_port = self.rtsp.start()
        else:
            rtsp_port = 0
        serial = self.model.get("device", {}).get("serial", "camera")
        mode = a.auth or ("digest" if a.user else "none")
        self.auth = Authenticator(mode, a.user, a.password, a.realm or "Login to %s" % serial, a.nonce_lifetime)
        self.cameras = self._make_cameras(rtsp_port, a.cameras)
        self.camera = self.cameras[0]
        self.events = self.camera.events
        if a.rtsp_tls and rtsp_port:
            self.tls = TlsProxy(certs.server_context(self.cert, self.key), rtsp_port)
        self.control = Control(self, a.control_port)

    def _make_camera(self, rtsp_port, http_port=0, https_port=0):
        """One camera of the model: its own settings and events, served on http_port and
        https_port (0: any)."""
        a = self.args
        config, replies, _, ptz = expand(self.model, rtsp_port or 554)
        store = CgiStore(config, replies, ptz=ptz, error_status=int(self.model.get("error_status", 200)),
                         strict_keys=bool(self.model.get("strict_keys", False)))
        camera = Camera(store, self.auth, EventHub(), RequestLog(), FaultTable())
        if not a.no_http:
            camera.listen("http", port=http_port)
        if not a.no_https:
            camera.listen("https", certs.server_context(self.cert, self.key), https_port)
        return camera

    def _make_block(self, rtsp_port, first_port, count):
        """count cameras on the HTTP ports from first_port on, or OSError with none left open."""
        cameras = []
        try:
            for i in range(count):
                cameras.append(self._make_camera(rtsp_port, first_port + i,
                                                 self.args.https_port if i == 0 else 0))
            return cameras
        except OSError:
            for camera in cameras:
                camera.stop()
            raise

    def _make_cameras(self, rtsp_port, count):
        """count cameras, the HTTP ports of the second and later following the first's."""
        a = self.args
        if count > 1 and not a.no_http and not a.http_port:
            # Above the ephemeral range first: there a big run's client sockets, and their
            # TIME_WAIT remains for a minute after it, take no port.
            for start in port_blocks(count):
                try:
                    return self._make_block(rtsp_port, start, count)
                except OSError:
                    pass
        first = self._make_camera(rtsp_port, a.http_port, a.https_port)
        if count == 1 or a.no_http:
            return [first] + [self._make_camera(rtsp_port) for _ in range(count - 1)]
        for _ in range(50):
            try:
                return [first] + self._make_block(rtsp_port, first.port("http") + 1, count - 1)
            except OSError:
                first.stop()
                if a.http_port:
                    raise
                first = self._make_camera(rtsp_port)
        raise OSError("no %d consecutive free ports" % count)

    def _prepare_rtsp(self):
        a = self.args
        _, _, streams, _ = expand(self.model, 0)
        ext = build_extension(self.cache)
        jobs = []
        with ThreadPoolExecutor(max_workers=4) as pool:
            for st in streams:
                v, au = st["video"], st["audio"]
                if a.clip_seconds:
                    v = dict(v, seconds=a.clip_seconds) if v else v
                    au = dict(au, seconds=a.clip_seconds) if au else au
                jobs.append((st, pool.submit(clips.video_file, self.cache, v) if v else None,
                             pool.submit(clips.audio_file, self.cache, au) if au else None))
            for st, vf, af in jobs:
                branches, tracks = [], []
                for fut, branch, kind in ((vf, clips.video_branch, "video"), (af, clips.audio_branch, "audio")):
                    if fut is None:
                        continue
                    spec, path = fut.result()
                    branches.append(branch(spec, path, "pay%d" % len(branches)))
                    tracks.append({"kind": kind, "codec": spec["codec"], "file": str(path), "spec": spec})
                path = "/cam/realmonitor?channel=%d&subtype=%d" % (st["channel"], st["subtype"])
                self.mounts.append({"path": path, "channel": st["channel"], "subtype": st["subtype"],
                                    "shared": st["shared"], "tracks": tracks,
                                    "launch": "( " + "  ".join(branches) + " )"})
        mode = a.rtsp_auth or "none"
        self.rtsp = RtspService(self.workdir, ext, [{"path": m["path"], "launch": m["launch"],
                                                     "shared": m["shared"], "loop": not a.no_loop}
                                                    for m in self.mounts],
                                {"mode": mode, "user": a.user, "password": a.password},
                                session_timeout=a.rtsp_session_timeout, address=a.bind, port=a.rtsp_port)

    def ports(self):
        return {"http": self.camera.port("http"), "https": self.camera.port("https"),
                "rtsp": self.rtsp.port if self.rtsp and self.rtsp.running() else 0,
                "control": self.control.port}

    def info(self):
        info = self.ports()
        info.update({"rtsps": self.tls.port if self.tls else 0, "ca": str(self.cert), "model": str(self.model_path),
                     "auth": self.auth.describe(), "rtsp_auth": self.args.rtsp_auth or "none", "pid": os.getpid()})
        return info

    def media(self):
        return {"rtsp": self.ports()["rtsp"], "mounts": [{k: v for k, v in m.items() if k != "launch"}
                                                        for m in self.mounts]}

    def rtsp_start(self):
        if not self.rtsp:
            raise RuntimeError("the RTSP service is off")
        return self.rtsp.start()

    def rtsp_stop(self):
        if self.rtsp:
            self.rtsp.stop()

    def stop(self):
        for part in [getattr(self, "control", None), self.tls] + getattr(self, "cameras", []):
            if part:
                part.stop()
        if self.rtsp:
            self.rtsp.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)


def raise_descriptor_limit():
    """A full recorder's cameras hold thousands of connections: the soft open-file limit goes up
    to the hard one, as plugin-host's does."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard == resource.RLIM_INFINITY or soft < hard:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        except (ValueError, OSError):
            pass


def main(argv=None):
    args = parse_args(argv if argv is not None else sys.argv[1:])
    raise_descriptor_limit()
    sim = Simulator(args)
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    try:
        try:
            sim.start()
        except (OSError, RuntimeError) as e:
            sys.stderr.write("camera-sim: %s\n" % (getattr(e, "strerror", None) or e))
            return 2
        ready = sim.ports()
        ready.update({"rtsps": sim.tls.port if sim.tls else 0, "ca": str(sim.cert)})
        if args.cameras > 1:
            ready["cameras"] = [{"http": c.port("http"), "https": c.port("https")} for c in sim.cameras]
        sys.stdout.write(json.dumps(ready) + "\n")
        sys.stdout.flush()
        if args.exit_on_stdin_eof:
            def watch():
                # os.read, not the buffered stdin: a daemon thread blocked in a buffered read
                # makes the interpreter abort at exit.
                while os.read(0, 4096):
                    pass
                done.set()
            threading.Thread(target=watch, daemon=True).start()
        while not done.wait(1.0):
            pass
    finally:
        sim.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
