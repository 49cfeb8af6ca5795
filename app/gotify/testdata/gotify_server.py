#!/usr/bin/python3
"""A Gotify-speaking stream server on 127.0.0.1 for tests (python3-websockets).

Usage: gotify_server.py [--host HOST] DIR [CERT KEY]. Binds port 0 on HOST (127.0.0.1 unless
given) and prints the port on one line. With CERT and KEY it speaks TLS. Connection n follows entry n of DIR/plan.json (the last entry
repeats), read when the connection comes:
  {"status": 401}                    answer the upgrade with that HTTP status
  {"redirect": "ws://.../x"}         answer 302 with that Location ("{port}" is our port)
  {"frames": [...], "then": "hold"}  send the frames, then "hold" (until the client closes),
                                     "close" (a close frame) or "drop" (TCP closed, no frame)
A frame is {"text": "..."}, {"long": n} (a text of n "x"), {"fragments": [n, size]} (a text
begun in n fragments of size "x" each and never ended), {"binary": "..."}, {"ping": true}
(waits for the pong), {"sleep": seconds} (pings are still answered meanwhile), {"wait": name}
(sends nothing until the test makes the file DIR/name, at most 60 s) or {"stall": seconds} (reads and writes nothing for that long, like a peer whose link died,
then drops the TCP connection). Every connection is logged to DIR/log.jsonl: the request, then how it
ended ({"n", "path", "key", "host"}, {"n", "pong"}, {"n", "end", "code"}), and each ping the client
sends ({"n", "pinged"}). Stops itself after 120 s.
"""
import asyncio
import http
import json
import os
import ssl
import sys

import websockets

args = sys.argv[1:]
host = "127.0.0.1"
if args[:1] == ["--host"]:
    host, args = args[1], args[2:]
folder = args[0]
tls = None
if len(args) >= 3:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args[1], args[2])

count = 0
accepted = []
port = 0


def log(entry):
    with open(os.path.join(folder, "log.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def plan_for(n):
    with open(os.path.join(folder, "plan.json"), encoding="utf-8") as f:
        plan = json.load(f)
    return plan[min(n, len(plan) - 1)]


async def process_request(path, headers):
    global count
    n = count
    count += 1
    key = headers.get("X-Gotify-Key")
    # The raw bytes as Latin-1, so any byte the client sent survives the JSON log.
    if key is not None:
        key = key.encode("ascii", "surrogateescape").decode("latin-1")
    log({"n": n, "path": path, "key": key, "host": headers.get("Host")})
    entry = plan_for(n)
    if "status" in entry:
        body = b'{"error":"Unauthorized","errorCode":401}'
        return (http.HTTPStatus(entry["status"]), [("Content-Type", "application/json")], body)
    if "redirect" in entry:
        return (http.HTTPStatus.FOUND, [("Location", entry["redirect"].replace("{port}", str(port)))], b"")
    accepted.append((n, entry))
    return None


async def unended(ws, count, size):
    for _ in range(count):
        yield "x" * size
    await ws.wait_closed()  # the message's last fragment never comes


async def play(ws, n, entry):
    for frame in entry.get("frames", []):
        if "text" in frame:
            await ws.send(frame["text"])
        elif "long" in frame:
            await ws.send("x" * frame["long"])
        elif "fragments" in frame:
            await ws.send(unended(ws, *frame["fragments"]))
        elif "stall" in frame:
            ws.transport.pause_reading()
            await asyncio.sleep(frame["stall"])
            ws.transport.abort()
        elif "binary" in frame:
            await ws.send(frame["binary"].encode())
        elif "ping" in frame:
            pong = await ws.ping()
            await asyncio.wait_for(pong, 5)
            log({"n": n, "pong": True})
        elif "sleep" in frame:
            await asyncio.sleep(frame["sleep"])
        elif "wait" in frame:
            signal = os.path.join(folder, frame["wait"])
            for _ in range(3000):
                if os.path.exists(signal):
                    break
                await asyncio.sleep(0.02)
    then = entry.get("then", "hold")
    if then == "close":
        await ws.close()
    elif then == "drop":
        ws.transport.abort()
    await ws.wait_closed()


async def handler(ws, path=None):
    n, entry = accepted.pop(0)
    answer = ws.pong

    async def logged_pong(data=b""):
        log({"n": n, "pinged": True})
        await answer(data)

    ws.pong = logged_pong  # the library answers the client's pings through it
    try:
        await play(ws, n, entry)
    except (websockets.ConnectionClosed, websockets.InvalidState):
        pass  # the client ended it while frames were still to come; the log says how
    finally:
        log({"n": n, "end": True, "code": ws.close_code})


async def main():
    global port
    async with websockets.serve(handler, host, 0, ssl=tls, process_request=process_request,
                                ping_interval=None) as server:
        port = server.sockets[0].getsockname()[1]
        sys.stdout.write("%d\n" % port)
        sys.stdout.flush()
        await asyncio.sleep(120)


asyncio.run(main())
