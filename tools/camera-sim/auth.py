"""The camera's HTTP login: Basic, or Digest (RFC 2617, MD5, qop=auth) with its nonces."""
import base64
import hashlib
import os
import re
import stat
import threading
import time

MODES = ("none", "basic", "digest", "both")
_PARAM = re.compile(r'\s*([A-Za-z0-9_-]+)\s*=\s*("((?:[^"\\]|\\.)*)"|[^,\s]*)\s*,?')


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def parse_digest(value):
    params = {}
    for m in _PARAM.finditer(value):
        params[m.group(1).lower()] = m.group(3) if m.group(3) is not None else m.group(2)
    return params


PASSWORD_VARIABLE = "CAMERA_SIM_PASSWORD"


def read_password_file(path):
    """The first line of a file only its owner may read; ValueError naming the file otherwise."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOCTTY)
    except OSError as e:
        raise ValueError("cannot read the password file %s: %s" % (path, e.strerror)) from None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise ValueError("the password file %s is not a regular file" % path)
        if info.st_mode & 0o077:
            raise ValueError("the password file %s is open to its group or others (mode %04o): make it its "
                             "owner's alone (chmod 600 %s)" % (path, stat.S_IMODE(info.st_mode), path))
        data = os.read(fd, 8192)
    finally:
        os.close(fd)
    password = data.decode("utf-8", "replace").split("\n", 1)[0].rstrip("\r")
    if not password:
        raise ValueError("the password file %s holds no password" % path)
    return password


class Authenticator:
    """check(method, target, header) -> (user or None, challenges for a 401).

    A nonce lives nonce_lifetime seconds; a correct answer with an expired or
    forgotten nonce, or a nonce count that does not grow, gets stale=true."""

    def __init__(self, mode="none", user="", password="", realm="Login to camera", nonce_lifetime=300):
        self.lock = threading.Lock()
        self.realm = realm
        self.opaque = os.urandom(8).hex()
        self.nonces = {}  # nonce -> [issued, last nc]
        self.nonce_lifetime = nonce_lifetime
        self.configure(mode, user, password)

    def configure(self, mode=None, user=None, password=None):
        with self.lock:
            if mode is not None:
                if mode not in MODES:
                    raise ValueError("auth mode must be one of %s" % ", ".join(MODES))
                self.mode = mode
            if user is not None:
                self.user = user
            if password is not None:
                self.password = password

    def expire_nonces(self):
        with self.lock:
            self.nonces.clear()

    def describe(self):
        with self.lock:
            return {"mode": self.mode, "user": self.user, "realm": self.realm, "nonces": len(self.nonces)}

    def _new_nonce(self):
        nonce = os.urandom(16).hex()
        self.nonces[nonce] = [time.monotonic(), 0]
        while len(self.nonces) > 1000:
            self.nonces.pop(next(iter(self.nonces)))
        return nonce

    def challenges(self, stale=False):
        with self.lock:
            out = []
            if self.mode in ("digest", "both"):
                out.append('Digest realm="%s", qop="auth", nonce="%s", opaque="%s", algorithm=MD5%s'
                           % (self.realm, self._new_nonce(), self.opaque, ", stale=true" if stale else ""))
            if self.mode in ("basic", "both"):
                out.append('Basic realm="%s"' % self.realm)
            return out

    def check(self, method, target, header):
        """Returns (ok, user, scheme, stale)."""
        with self.lock:
            mode = self.mode
        if mode == "none":
            return True, None, None, False
        if not header:
            return False, None, None, False
        scheme, _, rest = header.partition(" ")
        scheme = scheme.lower()
        if scheme == "basic" and mode in ("basic", "both"):
            try:
                user, _, password = base64.b64decode(rest.strip()).decode("latin-1").partition(":")
            except ValueError:
                return False, None, "basic", False
            with self.lock:
                ok = user == self.user and password == self.password
            return ok, user if ok else None, "basic", False
        if scheme == "digest" and mode in ("digest", "both"):
            return self._check_digest(method, target, parse_digest(rest))
        return False, None, scheme, False

    def _check_digest(self, method, target, p):
        with self.lock:
            user, password, realm = self.user, self.password, self.realm
            if p.get("username") != user or p.get("realm") != realm or p.get("uri") != target:
                return False, None, "digest", False
            if p.get("algorithm", "MD5").upper() != "MD5":
                return False, None, "digest", False
            ha1 = md5("%s:%s:%s" % (user, realm, password))
            ha2 = md5("%s:%s" % (method, p.get("uri", "")))
            nonce = p.get("nonce", "")
            qop = p.get("qop")
            if qop == "auth":
                expect = md5(":".join([ha1, nonce, p.get("nc", ""), p.get("cnonce", ""), "auth", ha2]))
            elif qop is None:
                expect = md5("%s:%s:%s" % (ha1, nonce, ha2))
            else:
                return False, None, "digest", False
            if p.get("response", "").lower() != expect:
                return False, None, "digest", False
            entry = self.nonces.get(nonce)
            if entry is None or time.monotonic() - entry[0] > self.nonce_lifetime:
                self.nonces.pop(nonce, None)
                return False, None, "digest", True
            if qop == "auth":
                try:
                    nc = int(p.get("nc", ""), 16)
                except ValueError:
                    return False, None, "digest", False
                if nc <= entry[1]:
                    return False, None, "digest", True
                entry[1] = nc
            return True, user, "digest", False
