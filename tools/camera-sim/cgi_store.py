"""The camera's CGI requests under /cgi-bin/, answered from a stateful key=value store.

config holds the "table.*" keys that configManager.cgi reads and sets; replies holds
the fixed answers of the other getters, keyed by the target after "/cgi-bin/"
(percent-decoded). Bodies are "key=value" lines ending in CRLF, "OK" for a set, and
the camera's "Error" for what it does not know."""
import re
import threading
from urllib.parse import unquote

SCRIPTS = ("configManager.cgi", "magicBox.cgi", "devVideoInput.cgi", "encode.cgi", "alarm.cgi", "ptz.cgi",
           "eventManager.cgi")
PTZ_CODES = ("Up", "Down", "Left", "Right", "LeftUp", "RightUp", "LeftDown", "RightDown", "ZoomTele",
             "ZoomWide", "FocusNear", "FocusFar", "IrisLarge", "IrisSmall", "GotoPreset", "SetPreset",
             "ClearPreset", "StartTour", "StopTour")
ATTACH = object()  # reply marker: the request opens the event stream
# Motion and privacy values the camera takes: (key pattern, lowest, highest, the key must exist).
# Motion rows exist only in the camera's own form (under MotionDetectWindow[0] or not).
LIMITS = ((re.compile(r"MotionDetect\[\d+\]\.(MotionDetectWindow\[0\]\.)?Region\[\d+\]$"), 0, 4194303, True),
          (re.compile(r"MotionDetect\[\d+\]\.Level$"), 1, 6, False),
          (re.compile(r"VideoWidget\[\d+\]\.Covers\[\d+\]\.Rect\[[0-3]\]$"), 0, 8191, True))
SWITCHES = re.compile(r"(MotionDetect\[\d+\]\.Enable|VideoWidget\[\d+\]\.Covers\[\d+\]\.(Encode|Preview)Blend)$")


def query_pairs(query):
    """key=value clauses of a raw query, percent-decoded; brackets may come raw or encoded."""
    out = []
    for clause in query.split("&"):
        if not clause:
            continue
        k, _, v = clause.partition("=")
        out.append((unquote(k), unquote(v)))
    return out


def reply_text(value):
    """A reply as the camera sends it: text, a list of lines or a dict, CRLF after each line."""
    if isinstance(value, dict):
        value = ["%s=%s" % kv for kv in value.items()]
    if isinstance(value, list):
        value = "\n".join(value)
    return "".join(line + "\r\n" for line in value.replace("\r\n", "\n").split("\n") if line)


def lines(pairs):
    return "".join("%s=%s\r\n" % kv for kv in pairs)


class CgiStore:
    def __init__(self, config, replies, ptz=True, error_status=200, strict_keys=False):
        self.lock = threading.Lock()
        self.config = dict(config)
        self.replies = {k: reply_text(v) for k, v in replies.items()}
        self.ptz = ptz
        self.error_status = error_status
        self.strict_keys = strict_keys
        self.alarm_in = 0
        self.ptz_state = {"moving": None, "preset": None, "presets": [], "commands": []}

    # -- control interface
    def snapshot(self):
        with self.lock:
            return {"config": dict(self.config), "replies": dict(self.replies),
                    "state": {"alarm_in": self.alarm_in, "alarm_out": self._out_states(),
                              "ptz": {"moving": self.ptz_state["moving"],
                                      "preset": self.ptz_state["preset"],
                                      "presets": sorted(self.ptz_state["presets"]),
                                      "commands": list(self.ptz_state["commands"])}}}

    def update(self, change):
        with self.lock:
            for k, v in change.get("config", {}).items():
                self.config[k] = str(v)
            for k in change.get("delete", []):
                self.config.pop(k, None)
            for k, v in change.get("replies", {}).items():
                if v is None:
                    self.replies.pop(k, None)
                else:
                    self.replies[k] = reply_text(v)
            if "alarm_in" in change:
                self.alarm_in = int(change["alarm_in"])

    def set_alarm_input(self, index, active):
        with self.lock:
            if active:
                self.alarm_in |= 1 << index
            else:
                self.alarm_in &= ~(1 << index)

    # -- requests
    def error(self):
        return self.error_status, "Error\r\n"

    def handle(self, path, query):
        """(status, body) for a GET of /cgi-bin/<script>?query, or ATTACH."""
        script = path[len("/cgi-bin/"):] if path.startswith("/cgi-bin/") else None
        if script not in SCRIPTS:
            return 404, "Error\r\n"
        pairs = query_pairs(query)
        params = dict(pairs)
        action = params.get("action", "")
        with self.lock:
            key = script + ("?" + unquote(query) if query else "")
            if key in self.replies:
                body = self.replies[key]
                return self.error() if body.strip() == "Error" else (200, body)
            if script == "configManager.cgi":
                if action == "getConfig" and "name" in params:
                    return self._get_config(params["name"])
                if action == "setConfig":
                    return self._set_config(pairs[1:] if pairs and pairs[0][0] == "action" else pairs)
            elif script == "alarm.cgi" and action == "getInStates":
                return 200, "result=%d\r\n" % self.alarm_in
            elif script == "alarm.cgi" and action == "getOutStates":
                return 200, "result=%d\r\n" % self._out_states()
            elif script == "ptz.cgi" and action in ("start", "stop"):
                return self._ptz(action, params)
            elif script == "eventManager.cgi" and action == "attach":
                return ATTACH, params
        return self.error()

    def _get_config(self, name):
        prefix = "table." + name
        found = [(k, v) for k, v in self.config.items()
                 if k == prefix or k.startswith(prefix + ".") or k.startswith(prefix + "[")]
        return (200, lines(found)) if found else self.error()

    def _set_config(self, clauses):
        if not clauses:
            return self.error()
        known = {k[len("table."):].split(".")[0].split("[")[0] for k in self.config}
        for k, v in clauses:
            top = k.split(".")[0].split("[")[0]
            if not k or top not in known or (self.strict_keys and "table." + k not in self.config):
                return self.error()
            if not self._valid_value(k, v):
                return self.error()
        for k, v in clauses:
            self.config["table." + k] = v
        return 200, "OK\r\n"

    def _valid_value(self, key, value):
        for pattern, low, high, existing in LIMITS:
            if pattern.match(key):
                if existing and "table." + key not in self.config:
                    return False
                return value.isdigit() and low <= int(value) <= high
        return not SWITCHES.match(key) or value in ("true", "false")

    def _out_states(self):
        bits = 0
        for i in range(8):
            if self.config.get("table.AlarmOut[%d].Mode" % i) == "1":
                bits |= 1 << i
        return bits

    def _ptz(self, action, params):
        code = params.get("code", "")
        if not self.ptz or code not in PTZ_CODES:
            return self.error()
        cmd = {k: params.get(k, "") for k in ("channel", "code", "arg1", "arg2", "arg3", "arg4")}
        cmd["action"] = action
        st = self.ptz_state
        st["commands"] = (st["commands"] + [cmd])[-100:]
        preset = params.get("arg2", "")
        if code == "SetPreset" and preset not in st["presets"]:
            st["presets"].append(preset)
        elif code == "ClearPreset" and preset in st["presets"]:
            st["presets"].remove(preset)
        elif code == "GotoPreset":
            st["preset"] = preset
        else:
            st["moving"] = code if action == "start" else None
            st["preset"] = None  # a move leaves the preset
        return 200, "OK\r\n"
