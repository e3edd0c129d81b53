"""A port on 127.0.0.1 that answers every connection one odd way, for plugin-host's diagnosis of
what a camera's address reaches:

    with OddPeer("banner", b"SSH-2.0-OpenSSH_9.2p1\\r\\n") as peer: ... peer.port ...

Modes: "banner" sends its bytes as soon as a client connects (as SSH and mail servers do) and
closes after the client's request; "reply" reads a request's headers and answers its bytes, then
closes; "redirect" answers every request with a 302 to its bytes, as Location, keeping the
connection."""
import socket
import threading

READ_LIMIT = 1 << 16


def _read_head(conn, buf):
    """Reads up to the end of one request's headers; the bytes after it, or None at the end."""
    while b"\r\n\r\n" not in buf:
        data = conn.recv(READ_LIMIT)
        if not data:
            return None
        buf += data
    return buf.split(b"\r\n\r\n", 1)[1]


class OddPeer:
    def __init__(self, mode, data):
        self.mode = mode
        self.data = data
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        self._conns = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()
        with self._lock:
            for conn in self._conns:
                conn.close()
        self._thread.join(10)

    def _accept(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            with self._lock:
                self._conns.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            if self.mode == "banner":
                conn.sendall(self.data)
                _read_head(conn, b"")
            elif self.mode == "reply":
                if _read_head(conn, b"") is not None:
                    conn.sendall(self.data)
            elif self.mode == "redirect":
                buf = b""
                while True:
                    buf = _read_head(conn, buf)
                    if buf is None:
                        break
                    conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: " + self.data + b"\r\nContent-Length: 0\r\n\r\n")
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        finally:
            conn.close()
