"""select.select's readability test without its descriptor ceiling: a camera-sim serving a full
recorder holds well over 1024 descriptors, and select() refuses any numbered 1024 or above."""
import select

_READY = select.POLLIN | select.POLLPRI | select.POLLHUP | select.POLLERR | select.POLLNVAL


def readable(items, timeout=None):
    """The items (sockets, files or descriptors) that are readable, closed or failed, within
    timeout seconds (None: wait for one)."""
    poller = select.poll()
    by_fd = {}
    for item in items:
        fd = item if isinstance(item, int) else item.fileno()
        by_fd[fd] = item
        poller.register(fd, select.POLLIN | select.POLLPRI)
    ms = None if timeout is None else max(0, int(timeout * 1000 + 0.999))
    return [by_fd[fd] for fd, events in poller.poll(ms) if events & _READY]
