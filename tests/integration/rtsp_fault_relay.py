"""An RTSP relay on 127.0.0.1 between a client and an RTSP server that injects the faults of real
networks and cameras: it carries RTSP and RTP interleaved over TCP in both directions and the UDP
media itself, and may drop or restamp RTP packets (UDP and TCP alike), send UDP media from other
ports than the ones SETUP's reply names (of the relay's address or another), strip the SSRC from
SETUP's replies, refuse RTP over TCP with 461, strip the session timeout from replies, and
rewrite the URI of every request (a wrong stream address). Every request the client sends is
logged with the time it arrived.

A fault filter is called with the track (the URI its SETUP named) and each RTP packet, and
returns the packets to send on in its place: none to drop it, more to let held ones go. An RTCP
filter is called the same way with each RTCP packet the server sends."""
import re
import select
import socket
import struct
import threading
import time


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


class LossBursts:
    """Drops `burst` RTP packets of each track whose URI contains `match` every `period` seconds,
    the first after `warmup`."""

    def __init__(self, match, period=2.3, burst=1, warmup=2.0):
        self.match, self.period, self.burst, self.warmup = match, period, burst, warmup
        self.next_at = {}
        self.left = {}
        self.dropped = 0
        self.bursts = 0

    def __call__(self, track, packet):
        if self.match not in track:
            return [packet]
        now = time.monotonic()
        self.next_at.setdefault(track, now + self.warmup)
        if self.left.get(track, 0) == 0 and now >= self.next_at[track]:
            self.left[track] = self.burst
            self.bursts += 1
            self.next_at[track] = now + self.period
        if self.left.get(track, 0) > 0:
            self.left[track] -= 1
            self.dropped += 1
            return []
        return [packet]


class ReportShift:
    """Moves the wall-clock time of every sender report by `ms` (earlier when negative), as a
    camera whose packets take that much longer to arrive than the first ones seemed to. The
    relay's RTCP filter."""

    def __init__(self, ms):
        self.ms = ms

    def __call__(self, track, packet):
        if len(packet) < 20 or packet[1] != 200:
            return [packet]
        ntp = struct.unpack_from("!Q", packet, 8)[0] + (self.ms << 32) // 1000
        out = bytearray(packet)
        struct.pack_into("!Q", out, 8, ntp & 0xFFFFFFFFFFFFFFFF)
        return [bytes(out)]


def _restamped(packet, offset, ticks):
    out = bytearray(packet)
    struct.pack_into("!I", out, offset, (struct.unpack_from("!I", packet, offset)[0] + ticks) & 0xFFFFFFFF)
    return bytes(out)


class KeyFrameLoss:
    """Drops every `every`-th RTP packet of the H.264 track whose URI contains `match` and one
    packet of every key frame, once `warmup` seconds of media went on whole: from then on no
    picture arrives whole up to a key frame. `damaged` counts the key frames hit."""

    def __init__(self, match, every=20, warmup=3.0):
        self.match, self.every, self.warmup = match, every, warmup
        self.start = None
        self.count = 0
        self.damaged = 0
        self.hit = None  # the timestamp of the latest key frame hit
        self.changed = threading.Condition()

    def __call__(self, track, packet):
        if self.match not in track or len(packet) < 14:
            return [packet]
        now = time.monotonic()
        if self.start is None:
            self.start = now
        if now - self.start < self.warmup:
            return [packet]
        self.count += 1
        nal = packet[12] & 0x1F
        # A fragment of an IDR slice that neither starts nor ends it (FU-A, RFC 6184 5.8).
        idr_middle = nal == 28 and packet[13] & 0x1F == 5 and not packet[13] & 0xC0
        if idr_middle and packet[1] & 0x80 == 0 and self._hit_key_frame(struct.unpack_from("!I", packet, 4)[0]):
            return []
        return [] if self.count % self.every == 0 else [packet]

    def _hit_key_frame(self, timestamp):
        if self.hit == timestamp:
            return False
        self.hit = timestamp
        with self.changed:
            self.damaged += 1
            self.changed.notify_all()
        return True

    def wait_damaged(self, count, timeout):
        with self.changed:
            if not self.changed.wait_for(lambda: self.damaged >= count, timeout):
                raise AssertionError("only %d key frames damaged within %.0f s" % (self.damaged, timeout))


class ClockStep:
    """Steps the RTP clock of the track whose URI contains `match` back by `seconds` (forward when
    negative, at `rate` Hz) `after` seconds of media, keeping its SSRC and sequence numbers, as an
    encoder restart does."""

    def __init__(self, match, after=8.0, seconds=5.0, rate=90000):
        self.match, self.after, self.ticks = match, after, int(seconds * rate)
        self.start = None
        self.stepped = threading.Event()
        self.held_timestamp = None

    def __call__(self, track, packet):
        if self.match not in track or len(packet) < 12:
            return [packet]
        now = time.monotonic()
        if self.start is None:
            self.start = now
        timestamp = struct.unpack_from("!I", packet, 4)[0]
        if not self.stepped.is_set():
            # The step falls between two pictures: every packet of one picture keeps one time.
            if now - self.start < self.after or timestamp == self.held_timestamp:
                self.held_timestamp = timestamp
                return [packet]
            self.stepped.set()
        return [_restamped(packet, 4, -self.ticks)]


class ClockStepUndone(ClockStep):
    """A ClockStep whose sender reports after the step carry the stepped RTP time: the next report
    maps the stepped clock to the right time again. The instance is the relay's RTP filter and its
    `rtcp` the RTCP filter; `undone` is set once such a report went on."""

    def __init__(self, match, after, seconds):
        super().__init__(match, after, seconds)
        self.undone = threading.Event()

    def rtcp(self, track, packet):
        if not self.stepped.is_set() or self.match not in track or len(packet) < 20 or packet[1] != 200:
            return [packet]
        self.undone.set()
        return [_restamped(packet, 16, -self.ticks)]


def _read_item(sock, buf):
    """The next item of an RTSP connection: ("data", channel, bytes) for an interleaved frame,
    ("msg", bytes) for a message with its body, or None at the end."""
    def need(n):
        while len(buf[0]) < n:
            chunk = sock.recv(65536)
            if not chunk:
                return False
            buf[0] += chunk
        return True

    if not need(1):
        return None
    if buf[0][0] == 0x24:
        if not need(4):
            return None
        length = struct.unpack_from("!H", buf[0], 2)[0]
        if not need(4 + length):
            return None
        channel = buf[0][1]
        data = buf[0][4:4 + length]
        buf[0] = buf[0][4 + length:]
        return ("data", channel, data)
    while b"\r\n\r\n" not in buf[0]:
        if not need(len(buf[0]) + 1):
            return None
    head, rest = buf[0].split(b"\r\n\r\n", 1)
    m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
    n = int(m.group(1)) if m else 0
    buf[0] = rest
    if not need(n):
        return None
    body = buf[0][:n]
    buf[0] = buf[0][n:]
    return ("msg", head + b"\r\n\r\n" + body)


def _interleaved(channel, data):
    """An interleaved frame (RFC 2326 10.12) of data on the channel."""
    return b"$" + bytes([channel]) + struct.pack("!H", len(data)) + data


def _cseq(message):
    m = re.search(rb"(?im)^cseq:\s*(\d+)", message)
    return int(m.group(1)) if m else None


class FaultRelay:
    def __init__(self, server_port, rtp_filter=None, refuse_tcp=False, strip_timeout=False,
                 other_source_ports=False, source_host="127.0.0.1", strip_ssrc=False, rewrite_uri=None,
                 rtcp_filter=None):
        self.server_port = server_port
        self.rtp_filter = rtp_filter
        self.rtcp_filter = rtcp_filter
        self.refuse_tcp = refuse_tcp
        self.strip_timeout = strip_timeout
        self.other_source_ports = other_source_ports
        self.source_host = source_host  # where other source ports are bound
        self.strip_ssrc = strip_ssrc
        self.source_ports = []  # (track, RTP port) the UDP media is sent from
        self.rewrite_uri = rewrite_uri  # (old, new) bytes replaced in each request line
        self.refused = 0
        self.requests = []  # (method, monotonic time, URI)
        self.changed = threading.Condition()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.sockets = [self.listener]
        threading.Thread(target=self._accept, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self.stopping.set()
        for s in self.sockets:
            try:
                s.close()
            except OSError:
                pass

    def wait_request(self, predicate, timeout, count=1):
        """The count-th logged (method, time, URI) that satisfies predicate; AssertionError on timeout.
        A SETUP the relay refused itself is logged as "SETUP refused"."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                matches = [r for r in self.requests if predicate(r)]
                if len(matches) >= count:
                    return matches[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no such request within %.0f s: %s" % (timeout, self.requests[-10:]))
                self.changed.wait(left)

    def filtered(self, track, packet):
        """What goes on to the client for an RTP packet of the track (None: not RTP)."""
        if track is None or not self.rtp_filter:
            return [packet]
        return self.rtp_filter(track, packet)

    def filtered_rtcp(self, track, packet):
        """What goes on to the client for an RTCP packet from the server."""
        if track is None or not self.rtcp_filter:
            return [packet]
        return self.rtcp_filter(track, packet)

    def _note(self, method, request):
        uri = request.split(b" ", 2)[1].decode(errors="replace") if request.count(b" ") >= 2 else ""
        with self.changed:
            self.requests.append((method, time.monotonic(), uri))
            self.changed.notify_all()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.server_port))
            except OSError:
                client.close()
                continue
            self.sockets += [client, server]
            session = _Session(self, client, server)
            threading.Thread(target=session.requests, daemon=True).start()
            threading.Thread(target=session.replies, daemon=True).start()


class _Session:
    def __init__(self, relay, client, server):
        self.relay, self.client, self.server = relay, client, server
        self.send_lock = threading.Lock()
        self.pending = {}  # CSeq -> (pair, client ports, track) of a UDP SETUP
        self.channels = {}  # interleaved RTP channel -> track
        self.rtcp_channels = {}  # interleaved RTCP channel -> track

    def _to_client(self, data):
        with self.send_lock:
            self.client.sendall(data)

    def requests(self):
        buf = [b""]
        try:
            while True:
                item = _read_item(self.client, buf)
                if item is None:
                    return
                if item[0] == "data":
                    self.server.sendall(_interleaved(item[1], item[2]))
                    continue
                request = item[1]
                if self.relay.rewrite_uri:
                    line, rest = request.split(b"\r\n", 1)
                    request = line.replace(*self.relay.rewrite_uri) + b"\r\n" + rest
                method = request.split(b" ", 1)[0].decode(errors="replace")
                self.relay._note(method, request)
                if method == "SETUP":
                    request = self._setup(request)
                    if request is None:
                        continue
                self.server.sendall(request)
        except OSError:
            return

    def _setup(self, request):
        track = request.split(b" ", 2)[1].decode(errors="replace")
        interleaved = re.search(rb"interleaved=(\d+)-(\d+)", request)
        if interleaved:
            if self.relay.refuse_tcp:
                self.relay.refused += 1
                self.relay._note("SETUP refused", request)
                self._to_client(b"RTSP/1.0 461 Unsupported Transport\r\nCSeq: %d\r\n\r\n" % _cseq(request))
                return None
            self.channels[int(interleaved.group(1))] = track
            self.rtcp_channels[int(interleaved.group(2))] = track
            return request
        ports = re.search(rb"client_port=(\d+)-(\d+)", request)
        if ports:
            pair = _even_odd_pair()
            self.relay.sockets += list(pair)
            relay_ports = (pair[0].getsockname()[1], pair[1].getsockname()[1])
            self.pending[_cseq(request)] = (pair, (int(ports.group(1)), int(ports.group(2))), track)
            request = request.replace(ports.group(0), b"client_port=%d-%d" % relay_ports)
        return request

    def replies(self):
        buf = [b""]
        try:
            while True:
                item = _read_item(self.server, buf)
                if item is None:
                    return
                if item[0] == "data":
                    channel, data = item[1], item[2]
                    track = self.channels.get(channel)
                    out = (self.relay.filtered(track, data) if channel not in self.rtcp_channels
                           else self.relay.filtered_rtcp(self.rtcp_channels[channel], data))
                    for packet in out:
                        self._to_client(_interleaved(channel, packet))
                    continue
                self._to_client(self._reply(item[1]))
        except OSError:
            return

    def _reply(self, reply):
        if self.relay.strip_timeout:
            reply = re.sub(rb"(?im)^(session:[^\r\n;]*);\s*timeout=\d+", rb"\1", reply)
        if self.relay.strip_ssrc:
            reply = re.sub(rb"(?im)^(transport:[^\r\n]*?);\s*ssrc=[0-9a-f]+", rb"\1", reply)
        udp = self.pending.pop(_cseq(reply), None)
        if udp:
            pair, client_ports, track = udp
            s = re.search(rb"server_port=(\d+)-(\d+)", reply)
            if s:
                relay_ports = (pair[0].getsockname()[1], pair[1].getsockname()[1])
                reply = reply.replace(s.group(0), b"server_port=%d-%d" % relay_ports)
                media = _UdpMedia(self.relay, pair, client_ports, (int(s.group(1)), int(s.group(2))), track)
                threading.Thread(target=media.run, daemon=True).start()
        return reply


class _UdpMedia:
    def __init__(self, relay, pair, client_ports, server_ports, track):
        self.relay, self.pair, self.track = relay, pair, track
        self.client_ports, self.server_ports = client_ports, server_ports
        # What is sent to the client leaves from these: the announced pair, or two other ports.
        self.out = pair
        if relay.other_source_ports:
            self.out = tuple(socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2))
            for s in self.out:
                s.bind((relay.source_host, 0))
            relay.sockets += list(self.out)
        relay.source_ports.append((track, self.out[0].getsockname()[1]))

    def run(self):
        rtp, rtcp = self.pair
        while not self.relay.stopping.is_set():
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
                    if port == self.server_ports[1]:
                        for packet in self.relay.filtered_rtcp(self.track, data):
                            self.out[1].sendto(packet, ("127.0.0.1", self.client_ports[1]))
                    else:
                        rtcp.sendto(data, ("127.0.0.1", self.server_ports[1]))
                    continue
                if port != self.server_ports[0]:
                    continue
                for packet in self.relay.filtered(self.track, data):
                    self.out[0].sendto(packet, ("127.0.0.1", self.client_ports[0]))
