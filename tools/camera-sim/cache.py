"""A cache directory of files made once and shared by every simulator on the machine."""
import fcntl
import os
from pathlib import Path


def cache_dir(explicit=None):
    if explicit:
        d = Path(explicit)
    elif os.environ.get("CAMERA_SIM_CACHE"):
        d = Path(os.environ["CAMERA_SIM_CACHE"])
    else:
        base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
        d = Path(base) / "ravik-camera-sim"
    d.mkdir(parents=True, exist_ok=True)
    return d


def cached(directory, name, make):
    """Returns directory/name, calling make(tmp_path) to create it when missing.

    Several processes may ask for the same file at once: a lock file serialises the
    making and the result appears by rename, so no reader sees a partial file."""
    target = Path(directory) / name
    if target.exists():
        return target
    with open(Path(directory) / (".lock-" + name), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not target.exists():
            tmp = target.with_name(".tmp-%d-%s" % (os.getpid(), name))
            try:
                make(tmp)
                os.rename(tmp, target)
            finally:
                if tmp.exists():
                    tmp.unlink()
    return target
