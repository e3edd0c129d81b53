"""Faults a test arms through the control interface.

A rule: {"kind": K, "path": PREFIX, "scheme": "http"|"https", "count": N, ...}.
"path" is a prefix of the request target (path and query as sent; default all),
"contains" a text the percent-decoded target must hold (for example one clause of a set
request), "scheme" limits it to one listener, "count" is how many requests it takes
(default unlimited). The first armed rule that matches a request takes it. Kinds:
  delay      {"seconds": S} wait, then answer as usual
  close      read the request, close without a reply
  reset      read the request, send "bytes" bytes of the usual reply (default 0), then RST
  status     answer {"status": N} with {"body": TEXT}; a 401 carries the login challenge
  body       answer 200 with {"body": TEXT} (default "Error\\r\\n", the camera's refusal) sent
             {"repeat": N} times over; with {"chunks": [TEXT, ...]} the reply is chunked, one
             chunk each, sent one after another
  redirect   answer {"status": 302} with Location {"to_scheme"}://127.0.0.1:{"port"} + target
             (to_scheme default "https", port default the camera's port of that scheme)
  malformed  send {"raw": TEXT} (default a broken status line), then close
  hang       send the headers and {"bytes"} bytes of a longer body, then nothing more
  stall      read the request and never answer
  refuse     connection refused on the listener for {"seconds"} (default until /clear);
             takes no path or count
"""
import threading
import time
from urllib.parse import unquote

MAX_BODY = 64 << 20
KINDS = ("delay", "close", "reset", "status", "body", "redirect", "malformed", "hang", "stall", "refuse")


class FaultTable:
    def __init__(self):
        self.lock = threading.Lock()
        self.rules = []
        self.next_id = 1
        self.release = threading.Event()  # set to free held connections and waits

    def add(self, rule):
        kind = rule.get("kind")
        if kind not in KINDS:
            raise ValueError("fault kind must be one of %s" % ", ".join(KINDS))
        if rule.get("scheme") not in (None, "http", "https"):
            raise ValueError("scheme must be http or https")
        repeat = rule.get("repeat", 1)
        if not isinstance(repeat, int) or repeat < 1 or repeat * len(rule.get("body", "x")) > MAX_BODY:
            raise ValueError("repeat must be a positive integer within %d bytes of body" % MAX_BODY)
        chunks = rule.get("chunks")
        if chunks is not None and (not isinstance(chunks, list) or not all(isinstance(c, str) and c for c in chunks)):
            raise ValueError("chunks must be a list of texts that are not empty")
        if not isinstance(rule.get("contains", ""), str):
            raise ValueError("contains must be a text")
        count = rule.get("count")
        if count is not None and (not isinstance(count, int) or count < 1):
            raise ValueError("count must be a positive integer")
        with self.lock:
            r = dict(rule)
            r["id"] = self.next_id
            r.setdefault("path", "")
            r["taken"] = 0
            self.next_id += 1
            self.rules.append(r)
            if self.release.is_set():
                self.release = threading.Event()
            return dict(r)

    def take(self, scheme, target):
        """The rule that answers this request, counted, or None."""
        with self.lock:
            for r in self.rules:
                if r["kind"] == "refuse":
                    continue
                if r.get("scheme") and r["scheme"] != scheme:
                    continue
                if not target.startswith(r["path"]):
                    continue
                if r.get("contains") and r["contains"] not in unquote(target):
                    continue
                if r.get("count") is not None and r["taken"] >= r["count"]:
                    continue
                r["taken"] += 1
                return dict(r), self.release
        return None, self.release

    def refusals(self):
        with self.lock:
            return [dict(r) for r in self.rules if r["kind"] == "refuse"]

    def remove(self, rule_id):
        with self.lock:
            self.rules = [r for r in self.rules if r["id"] != rule_id]

    def list(self):
        with self.lock:
            return [dict(r) for r in self.rules]

    def clear(self):
        with self.lock:
            self.rules = []
            self.release.set()


def refusal_timer(table, rule, apply, seconds):
    """Ends a timed refusal."""
    def run():
        if not table.release.wait(seconds):
            table.remove(rule["id"])
            apply()
    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t


def pause(release, seconds):
    """Waits seconds unless the faults are cleared first."""
    deadline = time.monotonic() + seconds
    while not release.is_set():
        left = deadline - time.monotonic()
        if left <= 0:
            return
        release.wait(min(left, 0.5))
