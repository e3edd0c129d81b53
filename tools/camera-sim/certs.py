"""A self-signed certificate for the address camera-sim listens on, made with openssl at start."""
import ipaddress
import socket
import ssl
import subprocess
from pathlib import Path


def subject_names(bind):
    """The certificate's names: 127.0.0.1 and localhost, and the bound address (for a wildcard
    bind, this machine's host name)."""
    names = ["IP:127.0.0.1", "DNS:localhost"]
    if bind in ("0.0.0.0", "::", ""):
        names.append("DNS:" + socket.gethostname())
        if bind == "::":
            names.append("IP:::1")
    else:
        try:
            ipaddress.ip_address(bind)
            names.append("IP:" + bind)
        except ValueError:
            names.append("DNS:" + bind)
    return list(dict.fromkeys(names))


def make_certificate(directory, bind="127.0.0.1"):
    """Writes cert.pem (also the CA a client trusts) and key.pem; returns their paths."""
    d = Path(directory)
    cert, key = d / "cert.pem", d / "key.pem"
    common = bind if bind not in ("0.0.0.0", "::", "") else socket.gethostname()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=" + common, "-addext", "subjectAltName=" + ",".join(subject_names(bind)),
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def server_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(str(cert), str(key))
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx
