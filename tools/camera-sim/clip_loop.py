"""Clips that never end, as a camera's streams don't.

Each clip reader (the demuxer or parser named "clip-..." that reads a clip file) plays its file
as a segment and seeks back to its start at the segment's end. An offset on the reader's pads
makes every pass begin where the last one ended, so running times, and with them the RTP
timestamps, keep rising; the payloaders' sequence numbers run on."""
import threading

from gi.repository import Gst, GstRtspServer

Gst.init(None)  # ClipMedia's base class has signals typed with GStreamer's types
TIME = Gst.Format.TIME


def _readers(element):
    found = []
    it = element.iterate_recurse()
    while True:
        result, child = it.next()
        if result != Gst.IteratorResult.OK:
            return found
        if child.get_name().startswith("clip-"):
            found.append(child)


def _start_again(reader):
    """Seeks the reader back to its start once its pass has ended."""
    # A non-flushing seek continues the running time from the reader's position, which some
    # readers (qtdemux) leave at their last frame's start: the pads' offset adds what is missing.
    known, length = reader.query_duration(TIME)
    reached, position = reader.query_position(TIME)
    if known and reached and length > position:
        for pad in reader.srcpads:
            pad.set_offset(pad.get_offset() + length - position)
    reader.seek_simple(TIME, Gst.SeekFlags.SEGMENT, 0)


def _on_event(_pad, info, reader):
    if info.get_event().type == Gst.EventType.SEGMENT_DONE:
        # Not on the streaming thread: the seek waits for it.
        threading.Thread(target=_start_again, args=(reader,), daemon=True).start()
    return Gst.PadProbeReturn.OK


def _watch(reader, pad):
    pad.add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM, _on_event, reader)


def follow(media):
    """Watches the clip readers of a ClipMedia's pipeline (at "media-configure")."""
    for reader in _readers(media.get_element()):
        for pad in reader.srcpads:
            _watch(reader, pad)
        reader.connect("pad-added", _watch)


class ClipMedia(GstRtspServer.RTSPMedia):
    """A media whose clips loop: no end is announced (the range is "npt=0-")."""

    def do_query_stop(self, *_):
        return False

    def do_prepared(self):
        # Prerolled, not yet playing: from here on each reader plays its clip as a segment.
        for reader in _readers(self.get_element()):
            reader.seek_simple(TIME, Gst.SeekFlags.SEGMENT | Gst.SeekFlags.FLUSH, 0)
