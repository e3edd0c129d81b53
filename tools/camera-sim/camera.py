"""The camera's HTTP and HTTPS side: each request is logged, meets the armed faults,
then the login, then the CGI store or the event stream."""
import cgi_store
import faults as faults_mod
from http_server import Listener


class Camera:
    def __init__(self, store, auth, events, log, faults):
        self.store = store
        self.auth = auth
        self.events = events
        self.log = log
        self.faults = faults
        self.listeners = {}  # scheme -> Listener
        self.timers = []

    def listen(self, scheme, ssl_context=None, port=0):
        listener = Listener(scheme, lambda conn: self._serve(scheme, conn), ssl_context, port)
        self.listeners[scheme] = listener
        return listener.port

    def port(self, scheme):
        return self.listeners[scheme].port if scheme in self.listeners else 0

    def stop(self):
        self.faults.clear()
        for listener in self.listeners.values():
            listener.stop()

    # -- faults that act on the listeners
    def arm(self, rule):
        if rule.get("kind") == "redirect":
            rule.setdefault("to_scheme", "https")
            if rule["to_scheme"] not in ("http", "https"):
                raise ValueError("to_scheme must be http or https")
        armed = self.faults.add(rule)
        if armed["kind"] == "refuse":
            self.apply_refusals()
            if rule.get("seconds"):
                faults_mod.refusal_timer(self.faults, armed, self.apply_refusals, float(rule["seconds"]))
        return armed

    def apply_refusals(self):
        refused = self.faults.refusals()
        for scheme, listener in self.listeners.items():
            listener.refuse(any(r.get("scheme") in (None, scheme) for r in refused))

    def clear_faults(self):
        self.faults.clear()
        self.apply_refusals()

    # -- requests
    def _serve(self, scheme, conn):
        while True:
            request = conn.read_request()
            if request is None:
                return
            entry = self.log.add(scheme, request, conn)
            if not self._answer(scheme, conn, request, entry) or not request.keep_alive():
                return

    def _answer(self, scheme, conn, request, entry):
        """Answers one request; False when the connection is done."""
        rule, release = self.faults.take(scheme, request.target)
        if rule:
            if rule["kind"] == "delay":
                faults_mod.pause(release, float(rule.get("seconds", 1)))
            else:
                return self._fault(scheme, conn, request, entry, rule, release)
        ok, user, method, stale = self.auth.check(request.method, request.target, request.header("authorization"))
        if not ok:
            return self._reply(conn, request, entry, 401, "Error\r\nUnauthorized\r\n",
                               [("WWW-Authenticate", c) for c in self.auth.challenges(stale)],
                               auth=method, stale=stale)
        entry_auth = {"auth": method, "user": user}
        if request.method not in ("GET", "HEAD", "POST"):
            return self._reply(conn, request, entry, 405, "Error\r\n", **entry_auth)
        status, body = self.store.handle(request.path, request.query)
        if status is cgi_store.ATTACH:
            self.log.finish(entry, status=200, **entry_auth)
            self.events.serve(conn, body)
            return False
        return self._reply(conn, request, entry, status, body, **entry_auth)

    def _reply(self, conn, request, entry, status, body, headers=(), **fields):
        headers = [("Content-Type", "text/plain;charset=utf-8")] + list(headers)
        keep = request.keep_alive()
        self.log.finish(entry, status=status, **fields)
        conn.respond(status, b"" if request.method == "HEAD" else body, headers, keep_alive=keep,
                     version=request.version if request.version == "HTTP/1.0" else "HTTP/1.1")
        return keep

    def _fault(self, scheme, conn, request, entry, rule, release):
        kind = rule["kind"]
        self.log.finish(entry, fault=kind, fault_id=rule["id"])
        if kind == "close":
            conn.close()
        elif kind == "reset":
            status, body = self.store.handle(request.path, request.query)
            full = self._raw_reply(200 if status is cgi_store.ATTACH else status, body)
            conn.send(full[: int(rule.get("bytes", 0))])
            conn.reset()
        elif kind == "status":
            status = int(rule.get("status", 500))
            headers = [("WWW-Authenticate", c) for c in self.auth.challenges()] if status == 401 else []
            return self._reply(conn, request, entry, status, rule.get("body", "Error\r\n"), headers)
        elif kind == "body":
            if rule.get("chunks") is not None:
                return self._chunked_reply(conn, request, entry, rule["chunks"])
            return self._reply(conn, request, entry, 200, rule.get("body", "Error\r\n") * int(rule.get("repeat", 1)))
        elif kind == "redirect":
            to = rule["to_scheme"]
            port = int(rule.get("port") or self.port(to))
            location = "%s://127.0.0.1:%d%s" % (to, port, request.target)
            status = int(rule.get("status", 302))
            return self._reply(conn, request, entry, status, "", [("Location", location)])
        elif kind == "malformed":
            conn.send(rule.get("raw", "HTTP/1.1 2x0 Nonsense\r\nContent-Length: banana\r\n\r\ntype="))
            conn.close()
        elif kind == "hang":
            full = self._raw_reply(200, "x" * 100000)
            head_end = full.index(b"\r\n\r\n") + 4
            conn.send(full[: head_end + int(rule.get("bytes", 16))])
            conn.wait_closed(release)
        elif kind == "stall":
            conn.wait_closed(release)
        return False

    def _chunked_reply(self, conn, request, entry, chunks):
        keep = request.keep_alive()
        self.log.finish(entry, status=200)
        conn.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain;charset=utf-8\r\nTransfer-Encoding: chunked\r\n%s\r\n"
                  % ("" if keep else "Connection: close\r\n"))
        for chunk in chunks:
            data = chunk.encode()
            conn.send(b"%x\r\n%s\r\n" % (len(data), data))
        conn.send(b"0\r\n\r\n")
        return keep

    @staticmethod
    def _raw_reply(status, body):
        body = body.encode() if isinstance(body, str) else body
        return ("HTTP/1.1 %d %s\r\nContent-Type: text/plain;charset=utf-8\r\nContent-Length: %d\r\n\r\n"
                % (status, "OK" if status == 200 else "Status", len(body))).encode() + body

