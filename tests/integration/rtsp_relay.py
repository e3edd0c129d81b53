"""An RTSP relay on 127.0.0.1 that passes RTSP through and carries the media itself, dropping
and swapping RTP packets on the way to the client."""
from rtsp_fault_relay import FaultRelay


class LossyRelay(FaultRelay):
    """Drops every drop_every-th and swaps every swap_every-th RTP packet of each track with the
    one after it."""

    def __init__(self, server_port, drop_every=0, swap_every=0):
        self.drop_every = drop_every
        self.swap_every = swap_every
        self.dropped = 0
        self.swapped = 0
        self._counts = {}
        self._held = {}
        super().__init__(server_port, rtp_filter=self._disorder)

    def _disorder(self, track, packet):
        count = self._counts.get(track, 0) + 1
        self._counts[track] = count
        if self.drop_every and count % self.drop_every == 0:
            self.dropped += 1
            return []
        held = self._held.pop(track, None)
        if held is None and self.swap_every and count % self.swap_every == 0:
            self._held[track] = packet
            return []
        if held is None:
            return [packet]
        self.swapped += 1
        return [packet, held]
