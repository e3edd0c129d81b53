"""The control interface: plain HTTP and JSON on the control port, for tests.

  GET  /info                 ports, CA certificate, model, RTSP state
  GET  /requests             {"requests": [...]} oldest first; ?since=SEQ&prefix=TARGET-PREFIX,
                             &wait=N&timeout=S blocks until N answered matches exist (504 when
                             they do not by then)
  GET  /faults               armed faults with how many requests each took
  POST /fault                arm one fault (see faults.py) -> the rule with its "id"
  POST /clear                {"faults": true, "requests": true, "events": false}: drops faults
                             (releasing held connections and refusals) and the request log
  POST /event                push a part: {"code", "action", "index"} or {"body"} or {"raw"};
                             "content_length" (a number, text, or false to omit), "content_type"
                             (false to omit), "split" (byte offsets), "stream" (one stream id),
                             "wait" (seconds to wait for an attached stream) -> {"delivered": N}
  GET  /events               open streams and how many attached so far; ?wait=N&timeout=S (504
                             when N never attached by then; "wait" of POST /event likewise)
  POST /events/pause|resume|end|cut   {"stream": id} optional -> {"streams": N}
  GET  /store                {"config", "replies", "state"}; state: "alarm_in" and "alarm_out" bits,
                             "ptz": "moving" (the code of the running move or null), "preset" (the
                             last GotoPreset target, null after a move), "presets" (stored),
                             "commands" (the last 100 ptz.cgi commands)
  POST /store                {"config": {k: v}, "delete": [k], "replies": {target: text|null},
                             "alarm_in": bits}
  POST /auth                 {"mode", "user", "password", "expire_nonces": true}
  GET  /media                the RTSP mounts, their codecs and the files they serve
  GET  /rtsp/requests        {"requests": [...]} the RTSP requests answered, oldest first: method, uri,
                             transport, auth scheme, tunnel, status, time; ?clear=1 empties the log
  POST /rtsp/stop, /rtsp/start   stop the RTSP service / start it again on its port
"""
import json
from urllib.parse import parse_qs

import events as events_mod
from http_server import Listener


class Control:
    def __init__(self, sim, port=0):
        self.sim = sim
        self.listener = Listener("control", self._serve, port=port)
        self.port = self.listener.port

    def stop(self):
        self.listener.stop()

    def _serve(self, conn):
        while True:
            request = conn.read_request()
            if request is None:
                return
            try:
                body = json.loads(request.body or b"{}")
                if not isinstance(body, dict):
                    raise ValueError("the body must be a JSON object")
                args = {k: v[-1] for k, v in parse_qs(request.query).items()}
                status, reply = self._route(request.method, request.path, args, body)
            except (ValueError, TypeError, KeyError) as e:
                status, reply = 400, {"error": str(e)}
            except TimeoutError as e:
                status, reply = 504, {"error": str(e)}
            except RuntimeError as e:
                status, reply = 500, {"error": str(e)}
            conn.respond(status, json.dumps(reply), [("Content-Type", "application/json")],
                         keep_alive=request.keep_alive())
            if not request.keep_alive():
                return

    def _route(self, method, path, args, body):
        sim = self.sim
        cam = sim.camera
        key = (method, path)
        if key == ("GET", "/info"):
            return 200, sim.info()
        if key == ("GET", "/requests"):
            since, prefix = int(args.get("since", 0)), args.get("prefix", "")
            if "wait" in args:
                found = cam.log.wait(int(args["wait"]), since, prefix, float(args.get("timeout", 10)))
            else:
                found = cam.log.select(since, prefix)
            return 200, {"requests": found}
        if key == ("GET", "/faults"):
            return 200, {"faults": cam.faults.list()}
        if key == ("POST", "/fault"):
            return 200, cam.arm(body)
        if key == ("POST", "/clear"):
            if body.get("faults", True):
                cam.clear_faults()
            if body.get("requests", True):
                cam.log.clear()
            if body.get("events", False):
                sim.events.command("end")
            return 200, {"ok": True}
        if key == ("POST", "/event"):
            return 200, {"delivered": self._push(body)}
        if key == ("GET", "/events"):
            if "wait" in args:
                sim.events.wait_attached(int(args["wait"]), float(args.get("timeout", 10)))
            return 200, sim.events.describe()
        if method == "POST" and path in ("/events/pause", "/events/resume", "/events/end", "/events/cut"):
            return 200, {"streams": sim.events.command(path.rsplit("/", 1)[1], body.get("stream"))}
        if key == ("GET", "/store"):
            return 200, cam.store.snapshot()
        if key == ("POST", "/store"):
            cam.store.update(body)
            return 200, {"ok": True}
        if key == ("POST", "/auth"):
            cam.auth.configure(body.get("mode"), body.get("user"), body.get("password"))
            if body.get("expire_nonces"):
                cam.auth.expire_nonces()
            return 200, cam.auth.describe()
        if key == ("GET", "/media"):
            return 200, sim.media()
        if key == ("GET", "/rtsp/requests"):
            return 200, {"requests": sim.rtsp.request_log(args.get("clear") == "1") if sim.rtsp else []}
        if key == ("POST", "/rtsp/stop"):
            sim.rtsp_stop()
            return 200, {"rtsp": 0}
        if key == ("POST", "/rtsp/start"):
            return 200, {"rtsp": sim.rtsp_start()}
        return 404, {"error": "no such control endpoint: %s %s" % (method, path)}

    def _push(self, body):
        sim = self.sim
        if body.get("wait"):
            sim.events.wait_attached(1, float(body["wait"]))
        code = body.get("code")
        if "raw" in body:
            data = body["raw"].encode("latin-1")
        else:
            text = body.get("body")
            if text is None:
                if not code:
                    raise ValueError("an event needs a code, a body or raw bytes")
                text = "Code=%s;action=%s;index=%d" % (code, body.get("action", "Start"), int(body.get("index", 0)))
            data = events_mod.part(text, body.get("content_type", True), body.get("content_length"))
        if code == "AlarmLocal" and body.get("state", True):
            sim.camera.store.set_alarm_input(int(body.get("index", 0)), body.get("action", "Start") == "Start")
        return sim.events.push(code, data, body.get("split", ()), body.get("stream"))
