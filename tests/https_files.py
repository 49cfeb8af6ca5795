#!/usr/bin/python3
"""Serves a folder over HTTPS on 127.0.0.1 for tests.

Usage: https_files.py ROOT CERT KEY LOG. Binds port 0 and prints the port on one line; each
request's path is appended to LOG, one a line. CERT and KEY "-": plain HTTP.
"""
import functools
import http.server
import ssl
import sys

root, cert, key, log = sys.argv[1:5]


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_head(self):
        with open(log, "a", encoding="utf-8") as f:
            f.write(self.path + "\n")
        return super().send_head()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
if cert != "-":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
sys.stdout.write("%d\n" % server.server_address[1])
sys.stdout.flush()
server.serve_forever()
