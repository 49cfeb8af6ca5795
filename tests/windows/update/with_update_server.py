#!/usr/bin/python3
"""Runs a command beside an update server on 127.0.0.1, for the update tests that run under
wine and cannot start a Linux program themselves.

Usage: with_update_server.py INSTALLER COMMAND [ARGS...]

Fills a folder with setup.exe (a copy of INSTALLER); release.pub, the release key as the app's
configuration holds it (the minisign public key file in Base64); and setup.exe's signatures as
a manifest carries them (the .minisig file in Base64): good.sig (the release key, for version
1.4.5), other-key.sig (another key, for 1.4.5) and other-version.sig (the release key, for
1.4.6). Serves the folder over HTTPS (a certificate for "localhost", cert/server.pem, made with
the relay tests' make_cert) and over plain HTTP, both on 127.0.0.1 (/redirect?to=URL answers
with a redirect to URL, /loop with a redirect to itself, /endless with bytes without end and
/trickle with a byte a second), and runs the command with
VORN_UPDATE_SERVER set to "HTTPS_PORT HTTP_PORT CLOSED_PORT FOLDER": CLOSED_PORT one that
nothing listens on, FOLDER as wine sees it (Z: before the Linux path). The servers stop when
the command ends; its status is ours.
"""
import functools
import http.server
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "relay"))
from with_gotify_servers import make_cert  # noqa: E402


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def base64_of(path):
    return subprocess.run(["base64", "-w0", path], check=True, capture_output=True,
                          text=True).stdout


def sign(folder, key, version, name):
    sig = os.path.join(folder, name + ".minisig")
    run("minisign", "-S", "-s", key, "-m", os.path.join(folder, "setup.exe"), "-x", sig, "-t",
        f"timestamp:1\tfile:vorn-{version}-windows-x86_64-setup.exe\tversion:{version}")
    with open(os.path.join(folder, name), "w", encoding="ascii") as f:
        f.write(base64_of(sig))
    os.remove(sig)


class Quiet(http.server.SimpleHTTPRequestHandler):
    """The folder's files; /redirect?to=URL answers 302 to URL, /loop 302 to itself, /endless
    and /trickle 200 with no end, as fast as the client takes it or a byte a second."""

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path in ("/redirect", "/loop"):
            self.send_response(302)
            self.send_header("Location", "/loop" if parts.path == "/loop" else
                             urllib.parse.parse_qs(parts.query)["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if parts.path not in ("/endless", "/trickle"):
            return super().do_GET()
        self.send_response(200)
        self.end_headers()
        piece = b"x" * (1 if parts.path == "/trickle" else 65536)
        try:
            while True:
                self.wfile.write(piece)
                self.wfile.flush()
                if parts.path == "/trickle":
                    time.sleep(1)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def log_message(self, *args):
        pass


def serve(folder, context=None):
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
    server.daemon_threads = True
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    installer, command = sys.argv[1], sys.argv[2:]
    root = tempfile.mkdtemp(prefix="vorn-update-server-")
    servers = []
    try:
        keys, folder, certs = (os.path.join(root, n) for n in ("keys", "served", "cert"))
        for d in (keys, folder, certs):
            os.mkdir(d)
        for name in ("release", "other"):
            run("minisign", "-G", "-W", "-p", os.path.join(keys, name + ".pub"), "-s",
                os.path.join(keys, name + ".key"))
        shutil.copyfile(installer, os.path.join(folder, "setup.exe"))
        with open(os.path.join(folder, "release.pub"), "w", encoding="ascii") as f:
            f.write(base64_of(os.path.join(keys, "release.pub")))
        release, other = (os.path.join(keys, n + ".key") for n in ("release", "other"))
        sign(folder, release, "1.4.5", "good.sig")
        sign(folder, other, "1.4.5", "other-key.sig")
        sign(folder, release, "1.4.6", "other-version.sig")
        make_cert(certs, "vorn-update-server", "DNS:localhost")
        shutil.copyfile(os.path.join(certs, "server.pem"), os.path.join(folder, "server.pem"))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(certs, "server.pem"),
                                os.path.join(certs, "server.key"))
        servers = [serve(folder, context), serve(folder)]
        ports = [s.server_address[1] for s in servers] + [closed_port()]
        env = dict(os.environ,
                   VORN_UPDATE_SERVER=" ".join(str(p) for p in ports) + " Z:" + folder)
        return subprocess.run(command, env=env).returncode
    finally:
        for s in servers:
            s.shutdown()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
