"""TLS in front of the RTSP port, for the RTSP-over-HTTPS tunnel: each accepted TLS
connection is relayed byte for byte to the RTSP port."""
import socket
import ssl

from http_server import Listener, local_address
from readiness import readable


class TlsProxy:
    def __init__(self, ssl_context, target_port):
        self.target_port = target_port
        self.listener = Listener("rtsps", self._relay, ssl_context)
        self.port = self.listener.port

    def _relay(self, conn):
        upstream = socket.create_connection((local_address(), self.target_port), timeout=10)
        upstream.settimeout(None)
        down = conn.sock
        try:
            while True:
                ready = [down] if isinstance(down, ssl.SSLSocket) and down.pending() else []
                if not ready:
                    ready = readable([down, upstream])
                for s in ready:
                    try:
                        data = s.recv(65536)
                    except ssl.SSLWantReadError:
                        continue
                    if not data:
                        return
                    (upstream if s is down else down).sendall(data)
        finally:
            upstream.close()

    def stop(self):
        self.listener.stop()


