"""A camera's password given to plugin-host and camera-sim outside the command line (a file only
its owner may read, or the environment) is found nowhere another user or a reader of the output
could see it: not in /proc/PID/cmdline while the run lasts, not on stdout or stderr, not in the
recorded streams nor in the work directory (the saved devices keep it enciphered). A password file
that others may read is refused, naming the file and not what it holds."""
import base64
import os
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request
from pathlib import Path
from urllib.parse import quote

from camera_sim_fixture import MODELS, SIM, CameraSim
from harness import EMULATOR, HostProcess, host_path, plugin_path
from live_fixture import DEADLINE, is_frame, video_word

PASSWORD = "Fi1e&Secret<77>"
# The forms a leak could take: as is, percent-encoded, XML-escaped.
FORMS = [PASSWORD.encode(), quote(PASSWORD, safe="").encode(),
         PASSWORD.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").encode()]


def write_secret(directory, name, mode, text=PASSWORD + "\n"):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def cmdline(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return f.read()


class HostPasswordTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._secrets = tempfile.TemporaryDirectory()
        cls.secrets = cls._secrets.name
        cls.sim = CameraSim("--user", "admin", "--password-file", write_secret(cls.secrets, "sim.pw", 0o600),
                            model=MODELS / "one-input.json")
        cls.sim.start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls._secrets.cleanup()

    def assertNowhere(self, what, data):
        for form in FORMS:
            self.assertNotIn(form, data, what)

    def test_password_by_file_or_environment_is_never_shown(self):
        self.assertNowhere("camera-sim's command line", cmdline(self.sim.proc.pid))
        camera = "http://admin@127.0.0.1:%d/" % self.sim.ready["http"]
        host_file = write_secret(self.secrets, "host.pw", 0o400)
        # (how, extra arguments after --camera, environment)
        cases = [
            ("file", ["--password-file", host_file], {}),
            ("variable of camera 1", [], {"PLUGIN_HOST_PASSWORD_1": PASSWORD, "PLUGIN_HOST_PASSWORD": "wrong"}),
            ("variable of every camera", [], {"PLUGIN_HOST_PASSWORD": PASSWORD}),
        ]
        for how, args, env in cases:
            with self.subTest(how=how), tempfile.TemporaryDirectory() as work, \
                    tempfile.TemporaryDirectory() as record:
                with HostProcess("--camera", camera, *args, "--record", record, workdir=work, env=env) as host:
                    # Connected (the login took the password) and streaming.
                    host.wait_for(lambda r: r.get("class") == 4 and "HttpStatus" in r.get("document", ""),
                                  timeout=DEADLINE)
                    host.wait_for(is_frame(video_word(1, 0, 0)), timeout=DEADLINE, count=25)
                    self.assertNowhere("plugin-host's command line", cmdline(host.process.pid))
                    result = host.stop()
                self.assertEqual(0, result.returncode, result.describe())
                self.assertTrue(result.summary["cameras"][0]["everConnected"])
                self.assertNowhere("stdout", result.stdout.encode())
                self.assertNowhere("stderr", result.stderr.encode())
                self.assertTrue(os.path.exists(os.path.join(work, "ravikIpPI.xml")), os.listdir(work))
                files = [p for d in (work, record) for p in Path(d).rglob("*") if p.is_file()]
                self.assertTrue([p for p in files if str(p).startswith(record)], "nothing recorded")
                for path in files:
                    self.assertNowhere(str(path), path.read_bytes())

    def test_camera_sim_takes_its_password_from_the_environment(self):
        os.environ["CAMERA_SIM_PASSWORD"] = PASSWORD
        try:
            other = CameraSim("--user", "admin", "--no-rtsp", "--no-https", "--auth", "basic").start()
        finally:
            del os.environ["CAMERA_SIM_PASSWORD"]
        try:
            self.assertNowhere("camera-sim's command line", cmdline(other.proc.pid))
            target = other.url("http", "/cgi-bin/magicBox.cgi?action=getDeviceType")
            for password, status in ((PASSWORD, 200), ("wrong", 401)):
                login = base64.b64encode(("admin:" + password).encode()).decode()
                request = urllib.request.Request(target, headers={"Authorization": "Basic " + login})
                try:
                    with urllib.request.urlopen(request, timeout=30) as reply:
                        got = reply.status
                except urllib.error.HTTPError as e:
                    got = e.code
                self.assertEqual(status, got, password)
        finally:
            other.stop()

    def test_password_file_others_may_read_is_refused(self):
        for mode in (0o644, 0o640, 0o604, 0o620):
            with self.subTest(mode=oct(mode)):
                path = write_secret(self.secrets, "open-%o.pw" % mode, mode)
                host = subprocess.run(EMULATOR + [host_path(), "--plugin", plugin_path(), "--camera",
                                                  "http://admin@127.0.0.1:%d/" % self.sim.ready["http"],
                                                  "--password-file", path, "--seconds", "0"],
                                      capture_output=True, timeout=120)
                sim = subprocess.run([str(SIM), "--user", "admin", "--password-file", path], capture_output=True,
                                     stdin=subprocess.DEVNULL, timeout=120)
                for name, run in (("plugin-host", host), ("camera-sim", sim)):
                    self.assertEqual(2, run.returncode, (name, run.stderr))
                    self.assertIn(("%s is open to its group or others (mode %04o)" % (path, mode)).encode(),
                                  run.stderr, name)
                    self.assertNowhere(name, run.stdout + run.stderr)

    def test_password_given_twice_or_for_no_camera_is_a_usage_error(self):
        path = write_secret(self.secrets, "usage.pw", 0o600)
        cases = [
            (["--password-file", path, "--camera", "http://admin@10.0.0.5/"], "must follow the --camera"),
            (["--camera", "http://admin:other@10.0.0.5/", "--password-file", path], "give one of them"),
            (["--camera", "http://10.0.0.5/", "--password-file", path], "needs the user in the address"),
            (["--camera", "http://admin@10.0.0.5/", "--password-file", path, "--password-file", path],
             "has a --password-file already"),
            (["--camera", "http://admin@10.0.0.5/", "--password-file", os.path.join(self.secrets, "absent")],
             "cannot read the password file"),
            (["--camera", "http://admin@10.0.0.5/", "--password-file",
              write_secret(self.secrets, "empty.pw", 0o600, "\n")], "holds no password"),
        ]
        for args, words in cases:
            with self.subTest(words=words):
                run = subprocess.run(EMULATOR + [host_path(), "--plugin", plugin_path(), "--seconds", "0"] + args,
                                     capture_output=True, timeout=120)
                self.assertEqual(2, run.returncode, run.stderr)
                self.assertIn(words.encode(), run.stderr)
                self.assertNowhere("usage error", run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
