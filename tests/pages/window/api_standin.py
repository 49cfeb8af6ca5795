#!/usr/bin/python3
"""Stand-in for the cloud service's app API on 127.0.0.1, for the window tests.

Prints its port on the first line, then answers by route:
  POST /api/v1/app/device          a device code (interval 1 s)
  POST /api/v1/app/token           202 (pending) on the first poll, then a token
  GET  /api/v1/app/servers         the account record in the file ACCOUNT_FILE
  POST /api/v1/app/servers/N/ssh-keys   {"status": "queued"}
  PUT  /api/v1/app/servers/N/sync  stores the form into the account's server N and answers it
  DELETE /api/v1/app/token         204
Every request is appended to LOG_FILE as one JSON line {method, path, body}.

Usage: api_standin.py ACCOUNT_FILE LOG_FILE [--authorized-keys FILE] [--server-rules FILE]
With a real server behind it, it also does what the server side does once the service tells
it: --authorized-keys lets an uploaded key in (appended to that file), --server-rules writes
each saved form as the server's sync rules (sync.json), version counting up from 1, the
active defaults before the user's ignores, the account's other projects server-only.
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

account_file, log_file = sys.argv[1], sys.argv[2]
options = dict(zip(sys.argv[3::2], sys.argv[4::2]))
polls = {"n": 0}
rules_version = {"n": 0}


def let_key_in(key):
    path = options.get("--authorized-keys")
    if path:
        # appending keeps the file's owner and mode, which sshd checks
        with open(path, "a") as f:
            f.write(key.strip() + "\n")


def publish_rules(server, form):
    path = options.get("--server-rules")
    if not path:
        return
    rules_version["n"] += 1
    synced = list(form.get("synced_projects", []))
    rules = {"version": rules_version["n"], "enabled": bool(form.get("enabled")),
             "ignores": list(form.get("active_defaults", [])) + list(form.get("ignores", [])),
             "server_only": [p for p in server.get("projects", []) if p not in synced],
             "projects": synced}
    folder = os.path.dirname(path)
    owner = os.stat(folder)
    staged = path + ".new"
    with open(staged, "w") as f:
        json.dump(rules, f, indent=2)
    os.chown(staged, owner.st_uid, owner.st_gid)
    os.replace(staged, path)


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, value=None):
        body = b"" if value is None else json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            body = raw.decode("latin-1")
        with open(log_file, "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path, "body": body}) + "\n")
        with open(account_file) as f:
            account = json.load(f)
        parts = self.path.split("?")[0].strip("/").split("/")
        if self.command == "POST" and self.path == "/api/v1/app/device":
            return self.answer(200, {"device_code": "dev-e2e", "user_code": "E2E-CODE",
                                     "verification_url": "https://vorn.example/device", "interval": 1})
        if self.command == "POST" and self.path == "/api/v1/app/token":
            polls["n"] += 1
            if polls["n"] == 1:
                return self.answer(202, {"error": "authorization_pending"})
            return self.answer(200, {"token": "vorn_app_E2EtestToken0123"})
        if self.command == "DELETE" and self.path == "/api/v1/app/token":
            return self.answer(204)
        if self.command == "GET" and self.path == "/api/v1/app/servers":
            return self.answer(200, account)
        if len(parts) == 6 and parts[:4] == ["api", "v1", "app", "servers"]:
            sid = int(parts[4])
            if self.command == "POST" and parts[5] == "ssh-keys":
                let_key_in(body["key"])
                return self.answer(200, {"status": "queued"})
            if self.command == "PUT" and parts[5] == "sync":
                for s in account["servers"]:
                    if s["id"] == sid:
                        s["sync"] = body
                        publish_rules(s, body)
                with open(account_file, "w") as f:
                    json.dump(account, f)
                return self.answer(200, body)
        self.answer(404, {"error": "no route for " + self.command + " " + self.path})

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


server = HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
