"""A small threaded HTTP/1.1 server with raw control over every byte and socket.

The camera's interfaces need replies that break the rules (resets, half replies,
refused connections), so this keeps to sockets instead of http.server."""
import errno
import socket
import ssl
import struct
import threading

from readiness import readable

MAX_HEAD = 64 * 1024
MAX_BODY = 1024 * 1024
REASONS = {200: "OK", 204: "No Content", 301: "Moved Permanently", 302: "Found", 307: "Temporary Redirect",
           400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
           405: "Method Not Allowed", 500: "Internal Server Error", 503: "Service Unavailable"}


class Request:
    def __init__(self, method, target, version, headers, body, conn):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers  # lower-case names
        self.body = body
        self.conn = conn
        self.path, _, self.query = target.partition("?")

    def header(self, name, default=None):
        return self.headers.get(name.lower(), default)

    def keep_alive(self):
        c = self.header("connection", "").lower()
        if self.version == "HTTP/1.0":
            return c == "keep-alive"
        return c != "close"


class Connection:
    def __init__(self, sock, peer, listener, conn_id):
        self.sock = sock
        self.peer = peer
        self.listener = listener
        self.id = conn_id
        self.buf = b""
        self.closed = False

    def read_request(self):
        while b"\r\n\r\n" not in self.buf:
            if len(self.buf) > MAX_HEAD:
                return None
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3:
            return None
        headers = {}
        for line in lines[1:]:
            name, sep, value = line.partition(":")
            if sep:
                headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0") or 0)
        if length > MAX_BODY:
            return None
        while len(self.buf) < length:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        body, self.buf = self.buf[:length], self.buf[length:]
        return Request(parts[0], parts[1], parts[2], headers, body, self)

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data)

    def respond(self, status, body=b"", headers=(), keep_alive=True, version="HTTP/1.1"):
        if isinstance(body, str):
            body = body.encode()
        if status in (204, 304):
            body = b""  # these carry no body; one would be read as the next reply
        lines = ["%s %d %s" % (version, status, REASONS.get(status, "Status"))]
        lines += ["%s: %s" % h for h in headers]
        lines.append("Content-Length: %d" % len(body))
        if not keep_alive:
            lines.append("Connection: close")
        self.send(("\r\n".join(lines) + "\r\n\r\n").encode() + body)

    def wait_closed(self, release, poll=0.25):
        """Holds the connection until the peer closes it or release is set."""
        while not release.is_set():
            r = readable([self.sock], poll)
            if r:
                try:
                    if not self.sock.recv(65536):
                        return
                except OSError:
                    return

    def peer_closed(self):
        """True when the peer has closed; bytes it sent meanwhile are dropped."""
        try:
            r = readable([self.sock], 0)
            if not r:
                return False
            return self.sock.recv(4096) == b""
        except ssl.SSLWantReadError:
            return False
        except (OSError, ValueError):
            return True

    def reset(self):
        """Closes with RST instead of FIN."""
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.close(graceful=False)

    def close(self, graceful=True):
        if self.closed:
            return
        self.closed = True
        try:
            if graceful:
                self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass


# The address every listener binds (camera-sim's --bind); 127.0.0.1 unless set before the first.
BIND_ADDRESS = "127.0.0.1"


# What the services are called in start-up errors, by listener name.
SERVICE_NAMES = {"http": "HTTP", "https": "HTTPS", "rtsp": "RTSP", "rtsps": "RTSP over TLS",
                 "control": "the control interface"}


class ListenError(OSError):
    """A service that cannot listen, in words: the service, the address, the port and why."""

    def __init__(self, service, port, error):
        if isinstance(error, socket.gaierror):
            why = "the name does not resolve"
        elif error.errno == errno.EADDRINUSE:
            why = "the port is in use"
        elif error.errno == errno.EADDRNOTAVAIL:
            why = "the address is not one of this machine's"
        elif error.errno == errno.EACCES:
            why = "a port below 1024 needs privileges"
        else:
            why = error.strerror or str(error)
        where = "port %d" % port if port else "(any port)"
        super().__init__(error.errno, "cannot listen for %s on %s %s: %s"
                         % (SERVICE_NAMES.get(service, service), BIND_ADDRESS, where, why))


def bound_socket(service, port):
    """A TCP socket bound to BIND_ADDRESS:port, or ListenError."""
    s = Listener._socket()
    try:
        s.bind((BIND_ADDRESS, port))
    except OSError as e:
        s.close()
        raise ListenError(service, port, e) from None
    return s


def local_address():
    """The address a peer on this machine reaches the listeners at."""
    if BIND_ADDRESS in ("0.0.0.0", ""):
        return "127.0.0.1"
    if BIND_ADDRESS == "::":
        return "::1"
    return BIND_ADDRESS


def url_host(address):
    return "[%s]" % address if ":" in address else address


class Listener:
    """Accepts on BIND_ADDRESS:port and runs handler(conn) on a thread per connection.

    refuse(True) closes the listening socket but keeps the port bound, so clients get
    ECONNREFUSED; refuse(False) listens again on the same port."""

    def __init__(self, name, handler, ssl_context=None, port=0):
        self.name = name
        self.handler = handler
        self.ssl_context = ssl_context
        self.sock = bound_socket(name, port)
        self.port = self.sock.getsockname()[1]
        self.sock.listen(64)
        self.listening = True
        self.wake_r, self.wake_w = socket.socketpair()
        self.stopping = False
        self.refusing = None
        self.refused = threading.Event()
        self.lock = threading.Lock()
        self.conns = {}
        self.next_id = 1
        self.thread = threading.Thread(target=self._accept_loop, name="accept-" + name, daemon=True)
        self.thread.start()

    @staticmethod
    def _socket():
        s = socket.socket(socket.AF_INET6 if ":" in BIND_ADDRESS else socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        return s

    def _accept_loop(self):
        while not self.stopping:
            watch = [self.wake_r] + ([self.sock] if self.listening else [])
            r = readable(watch)
            if self.wake_r in r:
                self.wake_r.recv(64)
                self._apply_refusal()
                continue
            try:
                sock, peer = self.sock.accept()
            except OSError as e:
                if e.errno in (errno.EINVAL, errno.EBADF, errno.EAGAIN):
                    continue
                raise
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                conn_id = self.next_id
                self.next_id += 1
            threading.Thread(target=self._serve, args=(sock, peer, conn_id), daemon=True,
                             name="%s-%d" % (self.name, conn_id)).start()

    def _apply_refusal(self):
        # Runs on the accept thread: a socket closed while select() holds it stays listening.
        with self.lock:
            want, self.refusing = self.refusing, None
        if want is None or want == (not self.listening):
            if want is not None:
                self.refused.set()
            return
        if want:
            self.sock.close()
            holder = self._socket()
            holder.bind((BIND_ADDRESS, self.port))
            self.sock = holder
            self.listening = False
            self._shut_connections()
        else:
            self.sock.listen(64)
            self.listening = True
        self.refused.set()

    def _serve(self, sock, peer, conn_id):
        if self.ssl_context:
            try:
                sock.settimeout(10)
                sock = self.ssl_context.wrap_socket(sock, server_side=True)
                sock.settimeout(None)
            except (OSError, ssl.SSLError):
                sock.close()
                return
        conn = Connection(sock, peer, self, conn_id)
        with self.lock:
            self.conns[conn_id] = conn
        try:
            self.handler(conn)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            with self.lock:
                self.conns.pop(conn_id, None)
            conn.close()

    def refuse(self, on):
        with self.lock:
            self.refusing = bool(on)
            self.refused.clear()
        self.wake_w.send(b"x")
        self.refused.wait(5)

    def stop(self):
        self.stopping = True
        self.wake_w.send(b"x")
        self.thread.join(2)
        self.sock.close()
        self._shut_connections()

    def _shut_connections(self):
        """Shuts the open connections' sockets; their threads see the end and clean up."""
        with self.lock:
            conns = list(self.conns.values())
        for c in conns:
            try:
                c.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
