#!/usr/bin/python3
"""A small HTTP and HTTPS server on 127.0.0.1 for the HTTP client's tests.

Prints {"http": P, "https": Q} once listening and serves until its stdin closes.
Paths:
  /ok               200 "hello"
  /empty            200, empty body
  /status/N         status N, body "status N"
  /basic            Basic authentication only, then 200 "basic ok"
  /digest           Digest authentication only (MD5, qop=auth), then 200 "digest ok"
  /slow/MS          waits MS milliseconds, then 200 "slow"
  /redirect         302 to /ok
  /chunks/N         200, chunked, N chunks "chunk I\\n"
  /big/N            200, N bytes of "x"
  /reset            sends part of a status line, then resets the connection
"""
import argparse
import base64
import hashlib
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REALM = "camera"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def parse_digest(header):
    fields = {}
    for part in header[len("Digest "):].split(","):
        if "=" in part:
            key, value = part.strip().split("=", 1)
            fields[key] = value.strip('"')
    return fields


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    user = "admin"
    password = "secret"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        if status in (204, 304):
            body = b""  # these carry no body; one would be read as the next reply
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def basic_ok(self):
        header = self.headers.get("Authorization", "")
        expected = base64.b64encode(f"{self.user}:{self.password}".encode()).decode()
        return header == "Basic " + expected

    def digest_ok(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Digest "):
            return False
        f = parse_digest(header)
        if f.get("username") != self.user or f.get("realm") != REALM:
            return False
        ha1 = md5(f"{self.user}:{REALM}:{self.password}")
        ha2 = md5(f"{self.command}:{f.get('uri', '')}")
        response = md5(f"{ha1}:{f.get('nonce')}:{f.get('nc')}:{f.get('cnonce')}:{f.get('qop')}:{ha2}")
        return f.get("response") == response

    def do_GET(self):
        parts = self.path.split("/")[1:]
        head = parts[0] if parts else ""
        arg = parts[1] if len(parts) > 1 else ""
        if head == "ok":
            self.reply(200, b"hello")
        elif head == "empty":
            self.reply(200)
        elif head == "status":
            self.reply(int(arg), f"status {arg}".encode())
        elif head == "basic":
            if self.basic_ok():
                self.reply(200, b"basic ok")
            else:
                self.reply(401, b"denied", [("WWW-Authenticate", f'Basic realm="{REALM}"')])
        elif head == "digest":
            if self.digest_ok():
                self.reply(200, b"digest ok")
            else:
                nonce = os.urandom(8).hex()
                challenge = f'Digest realm="{REALM}", nonce="{nonce}", qop="auth", algorithm=MD5'
                self.reply(401, b"denied", [("WWW-Authenticate", challenge)])
        elif head == "slow":
            time.sleep(int(arg) / 1000.0)
            self.reply(200, b"slow")
        elif head == "redirect":
            self.reply(302, b"", [("Location", "/ok")])
        elif head == "chunks":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(int(arg)):
                data = f"chunk {i}\n".encode()
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif head == "big":
            self.reply(200, b"x" * int(arg))
        elif head == "reset":
            self.wfile.write(b"HTTP/1.1 2")
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
        else:
            self.reply(404, b"not found")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        pass  # clients that give up early (time limits, cancels) are part of the tests


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="secret")
    args = parser.parse_args()
    Handler.user = args.user
    Handler.password = args.password

    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    with tempfile.TemporaryDirectory() as directory:
        cert, key = make_certificate(directory)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"http": plain.server_address[1], "https": secure.server_address[1]}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
