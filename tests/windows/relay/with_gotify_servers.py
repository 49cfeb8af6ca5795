#!/usr/bin/python3
"""Runs a command beside Gotify stand-ins (app/gotify/testdata/gotify_server.py) on 127.0.0.1
(and one on ::1), for the relay tests that run under wine and cannot start a Linux program themselves.

Usage: with_gotify_servers.py COMMAND [ARGS...]

Starts the servers of SERVERS, each in a folder of its own, and runs the command with
VORN_GOTIFY_SERVERS set to one "name port folder" per server, ";" between them, the folder as
wine sees it (Z: before the Linux path). A TLS server's certificate is server.pem in its
folder, made here with openssl. The servers stop when the command ends; its status is ours.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "..", "app", "gotify", "testdata", "gotify_server.py")
# name: the hosts of its certificate (None for plain ws), and the address it listens on.
SERVERS = {f"plain-{n}": (None, "127.0.0.1") for n in range(8)}
SERVERS.update({
    "plain-ipv6": (None, "::1"),
    "tls": ("DNS:localhost", "127.0.0.1"),
    "tls-other-name": ("DNS:wrong.example", "127.0.0.1"),
    "tls-untrusted": ("DNS:localhost", "127.0.0.1"),
})


def make_cert(folder, name, san):
    # A subject of its own: wine picks a certificate's issuer from the Root store by subject.
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", os.path.join(folder, "server.key"), "-subj", "/CN=" + name,
         "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "subjectAltName=" + san, "-out", os.path.join(folder, "server.pem")],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    root = tempfile.mkdtemp(prefix="vorn-gotify-")
    servers = []
    try:
        for name, (san, host) in SERVERS.items():
            folder = os.path.join(root, name)
            os.mkdir(folder)
            with open(os.path.join(folder, "plan.json"), "w", encoding="utf-8") as f:
                json.dump([{"frames": [], "then": "hold"}], f)
            args = [SCRIPT, "--host", host, folder]
            if san:
                make_cert(folder, name, san)
                args += [os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")]
            # Debian's python3 itself, as the Linux tests start it: a PATH shim costs seconds.
            servers.append((name, folder, subprocess.Popen(
                ["/usr/bin/python3", *args], stdout=subprocess.PIPE, text=True)))
        entries = []
        for name, folder, process in servers:
            port = process.stdout.readline().strip()
            if not port:
                sys.exit(f"with_gotify_servers: the Gotify stand-in {name} did not start")
            entries.append(f"{name} {port} Z:{folder}")
        env = dict(os.environ, VORN_GOTIFY_SERVERS=";".join(entries))
        return subprocess.run(sys.argv[1:], env=env).returncode
    finally:
        for _, _, process in servers:
            process.kill()
            process.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
