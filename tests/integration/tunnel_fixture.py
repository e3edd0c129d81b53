"""What the tunnel tests share: loopback listeners that answer the tunnel's HTTP legs, and running
one process with the test's CA as the only trusted certificate."""
import shutil
import socket
import subprocess
import threading


def unshare_available():
    if not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode == 0


def trusting_only(ca):
    """A command prefix that runs a command with `ca` as the system's whole CA bundle, for that
    process alone (a user and mount namespace of its own)."""
    return ["unshare", "-rm", "sh", "-c", 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"',
            str(ca)]


class Listener:
    """A loopback listener whose connections run handler(conn) on threads of their own."""

    def __init__(self, handler):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.handler = handler
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._run, args=(conn,), daemon=True).start()

    def _run(self, conn):
        try:
            self.handler(conn)
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.sock.close()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode(errors="replace").split("\r\n"), rest


class HttpsRedirector(Listener):
    """Answers every request with a 302 to the same path on the HTTPS port, and keeps the request
    lines it was sent."""

    def __init__(self, https_port):
        self.seen = []
        self.https_port = https_port
        super().__init__(self._redirect)

    def _redirect(self, conn):
        head, _ = read_head(conn)
        self.seen.append(head[0])
        if not head[0]:
            return
        conn.sendall(("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:%d%s\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n" % (self.https_port, head[0].split(" ")[1])).encode())
