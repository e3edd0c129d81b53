"""The camera's event stream: eventManager.cgi?action=attach&codes=[...] answers a
multipart body that never ends, one part per event:

    --myboundary\\r\\n
    Content-Type: text/plain\\r\\n
    Content-Length: 38\\r\\n
    \\r\\n
    Code=AlarmLocal;action=Start;index=2\\r\\n

Content-Length counts the body and its CRLF. "heartbeat=N" in the request adds a
"Heartbeat" part every N seconds. Parts are pushed from the control interface."""
import itertools
import queue
import threading
import time

BOUNDARY = "myboundary"
HEAD = ("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=%s\r\n"
        "Connection: close\r\n\r\n" % BOUNDARY)


def part(body, content_type=True, content_length=None):
    data = body if body.endswith("\r\n") else body + "\r\n"
    head = "--%s\r\n" % BOUNDARY
    if content_type:
        head += "Content-Type: text/plain\r\n"
    if content_length is not False:
        head += "Content-Length: %s\r\n" % (len(data.encode()) if content_length is None else content_length)
    return (head + "\r\n" + data).encode()


def parse_codes(text):
    text = text.strip()
    if text.startswith("[") and text.endswith("]"):
        text = text[1:-1]
    return [c for c in text.split(",") if c]


class Stream:
    def __init__(self, sid, conn, codes, heartbeat):
        self.id = sid
        self.conn = conn
        self.codes = codes
        self.heartbeat = heartbeat
        self.opened = time.time()
        self.parts = 0
        self.paused = False
        self.held = []
        self.commands = queue.Queue()

    def wants(self, code):
        return not self.codes or "All" in self.codes or code in self.codes

    def describe(self):
        return {"id": self.id, "codes": self.codes, "heartbeat": self.heartbeat, "opened": self.opened,
                "parts": self.parts, "paused": self.paused, "scheme": self.conn.listener.name}


class EventHub:
    def __init__(self):
        self.lock = threading.Condition()
        self.streams = {}
        self.ids = itertools.count(1)
        self.attached_total = 0

    def describe(self):
        with self.lock:
            return {"streams": [s.describe() for s in self.streams.values()],
                    "attached_total": self.attached_total}

    def wait_attached(self, total, timeout):
        """Waits until at least total streams have ever attached and one is open; raises
        TimeoutError when that does not happen by the deadline."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while self.attached_total < total or not self.streams:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("%d of %d event streams attached, %d open, after %s s" % (
                        self.attached_total, total, len(self.streams), timeout))
                self.lock.wait(left)

    def _targets(self, sid):
        with self.lock:
            return [s for s in self.streams.values() if sid is None or s.id == sid]

    def push(self, code, data, split=(), sid=None):
        """Queues a part on each open stream that asked for code; returns how many."""
        targets = [s for s in self._targets(sid) if code is None or s.wants(code)]
        for s in targets:
            s.commands.put(("part", data, list(split)))
        return len(targets)

    def command(self, what, sid=None):
        targets = self._targets(sid)
        for s in targets:
            s.commands.put((what,))
        return len(targets)

    def serve(self, conn, params):
        """Runs on the connection's thread until the stream ends."""
        heartbeat = 0
        try:
            heartbeat = max(0, int(params.get("heartbeat", "0")))
        except ValueError:
            pass
        with self.lock:
            s = Stream(next(self.ids), conn, parse_codes(params.get("codes", "")), heartbeat)
            self.streams[s.id] = s
            self.attached_total += 1
            self.lock.notify_all()
        try:
            conn.send(HEAD)
            self._run(s)
        finally:
            with self.lock:
                self.streams.pop(s.id, None)
                self.lock.notify_all()

    def _write(self, s, data, split):
        cuts = [0] + [c for c in split if 0 < c < len(data)] + [len(data)]
        for a, b in zip(cuts, cuts[1:]):
            s.conn.send(data[a:b])
            if b < len(data):
                time.sleep(0.05)  # lets the piece leave as a segment of its own
        s.parts += 1

    def _run(self, s):
        next_beat = time.monotonic() + s.heartbeat if s.heartbeat else None
        while True:
            wait = 0.25
            if next_beat is not None and not s.paused:
                wait = max(0.0, min(wait, next_beat - time.monotonic()))
            try:
                cmd = s.commands.get(timeout=wait)
            except queue.Empty:
                cmd = None
            if cmd is None:
                if s.conn.peer_closed():
                    return
                if next_beat is not None and not s.paused and time.monotonic() >= next_beat:
                    self._write(s, part("Heartbeat"), ())
                    next_beat = time.monotonic() + s.heartbeat
                continue
            what = cmd[0]
            if what == "part":
                if s.paused:
                    s.held.append(cmd)
                else:
                    self._write(s, cmd[1], cmd[2])
            elif what == "pause":
                s.paused = True
            elif what == "resume":
                s.paused = False
                for held in s.held:
                    self._write(s, held[1], held[2])
                s.held = []
                if next_beat is not None:
                    next_beat = time.monotonic() + s.heartbeat
            elif what == "end":
                s.conn.send("--%s--\r\n" % BOUNDARY)
                s.conn.close()
                return
            elif what == "cut":
                s.conn.reset()
                return
