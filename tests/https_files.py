#!/usr/bin/python3
"""Serves a folder over HTTPS on 127.0.0.1 for tests, and the answers of a hostile server.

Usage: https_files.py ROOT CERT KEY LOG. Binds port 0 and prints the port on one line; each
request's path is appended to LOG, one a line. CERT and KEY "-": plain HTTP.

Besides the folder's files (each with its Content-Length), answers under /-/:
  /-/unannounced/PATH  the file at PATH with no Content-Length (the body ends with the
                       connection), so that its size is known only once it has all arrived
  /-/late/PATH         the file at PATH, half a second after the request
  /-/endless           200 and bytes without end, as fast as the client takes them
  /-/trickle           200 and one byte a second, without end
  /-/loop              a redirect to itself
"""
import functools
import http.server
import os
import shutil
import ssl
import sys
import time

root, cert, key, log = sys.argv[1:5]


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_head(self):
        with open(log, "a", encoding="utf-8") as f:
            f.write(self.path + "\n")
        return super().send_head()

    def do_GET(self):
        if not self.path.startswith("/-/"):
            return super().do_GET()
        with open(log, "a", encoding="utf-8") as f:
            f.write(self.path + "\n")
        try:
            self.hostile(self.path[len("/-/"):])
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def hostile(self, what):
        if what == "loop":
            self.send_response(302)
            self.send_header("Location", "/-/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if what.startswith("late/"):
            time.sleep(0.5)
            self.path = "/" + what[len("late/"):]
            return super().do_GET()
        if what.startswith("unannounced/"):
            path = os.path.join(root, what[len("unannounced/"):])
            if not os.path.isfile(path):
                return self.send_error(404)
            self.send_response(200)
            self.end_headers()
            with open(path, "rb") as f:
                shutil.copyfileobj(f, self.wfile)
            return
        if what not in ("endless", "trickle"):
            return self.send_error(404)
        self.send_response(200)
        self.end_headers()
        piece = b"x" * (1 if what == "trickle" else 65536)
        while True:
            self.wfile.write(piece)
            self.wfile.flush()
            if what == "trickle":
                time.sleep(1)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
server.daemon_threads = True
if cert != "-":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
sys.stdout.write("%d\n" % server.server_address[1])
sys.stdout.flush()
server.serve_forever()
