"""Every request the camera received, oldest first, for tests to read back."""
import threading
import time

HEADERS = ("host", "user-agent", "accept", "connection", "authorization", "content-type", "content-length",
           "x-sessioncookie")


class RequestLog:
    def __init__(self, limit=100000):
        self.cond = threading.Condition()
        self.entries = []
        self.seq = 0
        self.limit = limit

    def add(self, scheme, request, conn):
        with self.cond:
            self.seq += 1
            entry = {"seq": self.seq, "time": time.time(), "scheme": scheme, "method": request.method,
                     "target": request.target, "path": request.path, "query": request.query,
                     "version": request.version,
                     "headers": {k: v for k, v in request.headers.items() if k in HEADERS},
                     "connection": conn.id, "auth": None, "user": None, "status": None, "fault": None}
            self.entries.append(entry)
            if len(self.entries) > self.limit:
                del self.entries[: len(self.entries) - self.limit]
            return entry

    def finish(self, entry, **fields):
        with self.cond:
            entry.update(fields)
            self.cond.notify_all()

    def select(self, since=0, prefix=""):
        with self.cond:
            return [dict(e) for e in self.entries if e["seq"] > since and e["target"].startswith(prefix)]

    def wait(self, count, since=0, prefix="", timeout=10.0):
        """Waits until count answered requests match; returns the matches. Raises TimeoutError
        when fewer came by the deadline."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = [dict(e) for e in self.entries if e["seq"] > since and e["target"].startswith(prefix)
                         and (e["status"] is not None or e["fault"] is not None)]
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("%d of %d answered requests with prefix %r after %s s: %s" % (
                        len(found), count, prefix, timeout, [e["target"] for e in found]))
                self.cond.wait(left)

    def clear(self):
        with self.cond:
            self.entries = []
