#!/usr/bin/python3
"""A scripted HTTP/1.1 server on 127.0.0.1 for tests.

Usage: http_stub.py STATE_DIR. Binds port 0 and prints the port on one line. Each request is
answered from STATE_DIR/replies.json, a list of {"status", "body", "content_type"}: the n-th
request gets the n-th reply, the last one repeats. Each request is appended to
STATE_DIR/requests.jsonl as it came: method, target, headers in order, body (Latin-1 text
of the raw bytes).
"""
import json
import os
import socket
import sys

REASONS = {200: "OK", 202: "Accepted", 401: "Unauthorized", 410: "Gone", 500: "Internal Server Error",
           502: "Bad Gateway"}

state = sys.argv[1]
served = 0


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    method, target, version = lines[0].split(b" ", 2)
    headers = []
    for line in lines[1:]:
        name, value = line.split(b":", 1)
        headers.append([name.decode("latin-1"), value.strip(b" \t").decode("latin-1")])
    length = 0
    for name, value in headers:
        if name.lower() == "content-length":
            length = int(value)
        if name.lower() == "expect" and value.lower() == "100-continue":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return {"method": method.decode("latin-1"), "target": target.decode("latin-1"),
            "version": version.decode("latin-1"), "headers": headers, "body": rest.decode("latin-1")}


def reply_for(n):
    with open(os.path.join(state, "replies.json"), encoding="utf-8") as f:
        replies = json.load(f)
    return replies[min(n, len(replies) - 1)]


def main():
    global served
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    sys.stdout.write("%d\n" % server.getsockname()[1])
    sys.stdout.flush()
    while True:
        conn, _ = server.accept()
        with conn:
            request = read_request(conn)
            if request is None:
                continue
            with open(os.path.join(state, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(request) + "\n")
            reply = reply_for(served)
            served += 1
            body = reply.get("body", "").encode("utf-8")
            status = int(reply.get("status", 200))
            head = "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
                status, REASONS.get(status, "Status"), reply.get("content_type", "application/json"), len(body))
            conn.sendall(head.encode("latin-1") + body)


main()
