"""An RTSP relay on 127.0.0.1 that passes RTSP through and carries the UDP media itself,
dropping and swapping RTP packets on the way to the client."""
import re
import select
import socket
import threading


def _even_odd_pair():
    for _ in range(200):
        a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        a.bind(("127.0.0.1", 0))
        port = a.getsockname()[1]
        if port % 2 == 0:
            b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                b.bind(("127.0.0.1", port + 1))
                return a, b
            except OSError:
                b.close()
        a.close()
    raise RuntimeError("no even/odd port pair")


def _read_message(sock, buf):
    """One RTSP message (headers and Content-Length body) from sock; None at the end."""
    while b"\r\n\r\n" not in buf[0]:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        buf[0] += chunk
    head, rest = buf[0].split(b"\r\n\r\n", 1)
    m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
    n = int(m.group(1)) if m else 0
    while len(rest) < n:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        rest += chunk
    buf[0] = rest[n:]
    return head + b"\r\n\r\n" + rest[:n]


class LossyRelay:
    def __init__(self, server_port, drop_every=0, swap_every=0):
        self.server_port = server_port
        self.drop_every = drop_every
        self.swap_every = swap_every
        self.dropped = 0
        self.swapped = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.sockets = [self.listener]
        threading.Thread(target=self._accept, daemon=True).start()

    def stop(self):
        self.stopping.set()
        for s in self.sockets:
            try:
                s.close()
            except OSError:
                pass

    def _accept(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.server_port))
            self.sockets += [client, server]
            threading.Thread(target=self._session, args=(client, server), daemon=True).start()

    def _session(self, client, server):
        cbuf, sbuf = [b""], [b""]
        while not self.stopping.is_set():
            request = _read_message(client, cbuf)
            if request is None:
                return
            pair = None
            m = re.search(rb"client_port=(\d+)-(\d+)", request)
            if m:
                pair = _even_odd_pair()
                self.sockets += list(pair)
                client_ports = (int(m.group(1)), int(m.group(2)))
                relay_ports = (pair[0].getsockname()[1], pair[1].getsockname()[1])
                request = request.replace(m.group(0), b"client_port=%d-%d" % relay_ports)
            server.sendall(request)
            reply = _read_message(server, sbuf)
            if reply is None:
                return
            if pair:
                s = re.search(rb"server_port=(\d+)-(\d+)", reply)
                if s:
                    server_ports = (int(s.group(1)), int(s.group(2)))
                    reply = reply.replace(s.group(0), b"server_port=%d-%d" % relay_ports)
                    threading.Thread(target=self._media, args=(pair, client_ports, server_ports),
                                     daemon=True).start()
            client.sendall(reply)

    def _media(self, pair, client_ports, server_ports):
        rtp, rtcp = pair
        count = 0
        held = None
        while not self.stopping.is_set():
            try:
                ready, _, _ = select.select([rtp, rtcp], [], [], 0.5)
            except (OSError, ValueError):
                return
            for s in ready:
                try:
                    data, (_, port) = s.recvfrom(65536)
                except OSError:
                    return
                if s is rtcp:
                    # Sender reports to the client, receiver reports to the server.
                    if port == server_ports[1]:
                        rtcp.sendto(data, ("127.0.0.1", client_ports[1]))
                    else:
                        rtcp.sendto(data, ("127.0.0.1", server_ports[1]))
                    continue
                count += 1
                if self.drop_every and count % self.drop_every == 0:
                    self.dropped += 1
                    continue
                if held is None and self.swap_every and count % self.swap_every == 0:
                    held = data
                    continue
                rtp.sendto(data, ("127.0.0.1", client_ports[0]))
                if held is not None:
                    rtp.sendto(held, ("127.0.0.1", client_ports[0]))
                    held = None
                    self.swapped += 1
