"""Runs plugin-host for the integration tests and reads its JSON Lines.

Environment (set by CTest): RAVIK_BUILD, the build directory; RAVIK_EMULATOR, the command that
runs the build's binaries (qemu for the armhf build, empty natively); RAVIK_SOURCE, the source tree.
"""
import json
import os
import shlex
import signal
import subprocess
import tempfile
import threading
import time

BUILD = os.environ.get("RAVIK_BUILD", "")
EMULATOR = shlex.split(os.environ.get("RAVIK_EMULATOR", ""))
SOURCE = os.environ.get("RAVIK_SOURCE", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

# Generous for qemu and sanitizers; a test that hits one of these has failed, not been slow.
START_TIMEOUT = 120.0
EXIT_TIMEOUT = 120.0


def host_path():
    return os.path.join(BUILD, "tools", "plugin-host")


def plugin_path():
    return os.path.join(BUILD, "plugin", "RavikPI.so")


def fake_plugin_path(variant="fake_plugin"):
    return os.path.join(BUILD, "tests", variant + ".so")


def under_emulator():
    return bool(EMULATOR)


def write_document(directory, text, name="document.xml"):
    """Writes `text` (str or bytes) to `directory`/`name` and returns the path."""
    path = os.path.join(directory, name)
    with open(path, "wb") as out:
        out.write(text.encode() if isinstance(text, str) else text)
    return path


class HostExit:
    """What a finished plugin-host left: records, raw output, exit status and CPU use."""

    def __init__(self, records, stdout, stderr, returncode, cpu_seconds, wall_seconds):
        self.records = records
        self.stdout = stdout
        self.stderr = stderr
        self.returncode = returncode
        self.cpu_seconds = cpu_seconds
        self.wall_seconds = wall_seconds

    @property
    def summary(self):
        found = [r["summary"] for r in self.records if "summary" in r]
        return found[-1] if found else None

    def messages(self, cls=None):
        return [r for r in self.records if "class" in r and (cls is None or r["class"] == cls)]

    def logs(self, level=None):
        return [r for r in self.messages(64) if "text" in r and (level is None or r["level"] == level)]

    def log_texts(self):
        return [r["text"] for r in self.logs()]

    def calls(self, name=None):
        return [r for r in self.records if "call" in r and (name is None or r["call"] == name)]

    def index(self, predicate):
        """Position of the first record matching `predicate`, or None."""
        for i, record in enumerate(self.records):
            if predicate(record):
                return i
        return None

    def describe(self):
        return "exit %s\nstderr:\n%s\nstdout:\n%s" % (self.returncode, self.stderr[-4000:], self.stdout[-8000:])


class HostProcess:
    """A running plugin-host. Its stdout is read as it comes, so a test can wait for a record."""

    def __init__(self, *args, plugin=None, workdir=None, wrapper=(), env=None, text=False):
        """`wrapper`: a command prefix that runs the host (it must exec it, keeping the pid);
        `env`: variables added to the host's environment; `text`: stdout is --text lines, and the
        records are those lines."""
        self.text = text
        self.workdir = workdir
        self._owned_dir = None
        if self.workdir is None:
            self._owned_dir = tempfile.TemporaryDirectory(prefix="plugin-host-")
            self.workdir = self._owned_dir.name
        command = list(wrapper) + EMULATOR + [host_path(), "--plugin", plugin or plugin_path(), "--workdir", self.workdir]
        command += [str(a) for a in args]
        self.command = command
        self.records = []
        self._lines = []
        self._errors = []
        self._cond = threading.Condition()
        self._closed = False
        self._started = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=dict(os.environ, **(env or {})))
        self._out = threading.Thread(target=self._read_stdout, daemon=True)
        self._err = threading.Thread(target=self._read_stderr, daemon=True)
        self._out.start()
        self._err.start()
        self._result = None

    def _read_stdout(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "strict").rstrip("\n")
            record = line if self.text else json.loads(line) if line else None
            with self._cond:
                self._lines.append(line)
                if record is not None:
                    self.records.append(record)
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def _read_stderr(self):
        for raw in self.process.stderr:
            self._errors.append(raw.decode("utf-8", "replace"))

    def wait_for(self, predicate, timeout=START_TIMEOUT, count=1):
        """Waits until `count` records match `predicate` and returns them (the first when count
        is 1). Raises AssertionError at the deadline or when the output ends first."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [r for r in self.records if predicate(r)]
                if len(found) >= count:
                    return found[0] if count == 1 else found[:count]
                left = deadline - time.monotonic()
                if self._closed or left <= 0:
                    raise AssertionError("no record matched (%s) after %.1f s:\n%s" % (
                        "output ended" if self._closed else "deadline",
                        time.monotonic() - self._started, "\n".join(self._lines[-40:])))
                self._cond.wait(left)

    def stop(self, timeout=EXIT_TIMEOUT):
        """Asks the host to Close and Unload (SIGTERM) and waits for it to end."""
        if self.process.poll() is None and self._result is None:
            self.process.send_signal(signal.SIGTERM)
        return self.finish(timeout)

    def finish(self, timeout=EXIT_TIMEOUT):
        """Waits for the host to end by itself (for --seconds and --info runs)."""
        if self._result is not None:
            return self._result
        killer = threading.Timer(timeout, self.process.kill)
        killer.start()
        try:
            _, status, usage = os.wait4(self.process.pid, 0)
        finally:
            killer.cancel()
        self.process.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - self._started
        self._out.join()
        self._err.join()
        self.process.stdout.close()
        self.process.stderr.close()
        self._result = HostExit(list(self.records), "\n".join(self._lines), "".join(self._errors),
                                self.process.returncode, usage.ru_utime + usage.ru_stime, wall)
        if self._owned_dir is not None:
            self._owned_dir.cleanup()
        return self._result

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._result is None:
            if self.process.poll() is None:
                self.process.kill()
            self.finish()


def run_host(*args, plugin=None, workdir=None, timeout=EXIT_TIMEOUT):
    """Runs plugin-host to its end (give --seconds or --info) and returns its HostExit."""
    return HostProcess(*args, plugin=plugin, workdir=workdir).finish(timeout)


def log_line(text, level=None):
    """A predicate for a log record with exactly `text` (and `level` when given)."""
    return lambda r: r.get("class") == 64 and r.get("text") == text and (level is None or r.get("level") == level)


def check_summary(test, result):
    """The summary agrees with the records before it and with the exit status."""
    summary = result.summary
    test.assertIsNotNone(summary, result.describe())
    messages = result.messages()
    test.assertEqual(summary["messages"], len(messages))
    per_class = {}
    for r in messages:
        per_class[str(r["class"])] = per_class.get(str(r["class"]), 0) + 1
    test.assertEqual(summary["classes"], per_class)
    per_level = {}
    for r in result.logs():
        per_level[str(r["level"])] = per_level.get(str(r["level"]), 0) + 1
    test.assertEqual(summary["logLevels"], per_level)
    releases = result.messages(512)
    test.assertEqual(summary["released"] + summary["unknownReleases"], len(releases))
    test.assertEqual(summary["exitStatus"], result.returncode)
    test.assertEqual(summary["callbackErrors"], 0)
    test.assertEqual(summary["malformed"], 0)


def parse_document(text):
    """Parses a host document; the plug-in's declaration "<?xml ?>" is not one Python accepts."""
    import xml.etree.ElementTree as ET
    if text.startswith("<?xml"):
        text = text.split("?>", 1)[1]
    return ET.fromstring(text)
