#!/usr/bin/python3
"""The app, started with WebKit's inspector-server variables set, listens on no TCP port.

  inspector_closed.py APP [CONTROL]      (under xvfb-run and dbus-run-session)

APP is started in the tray (--hidden) with WEBKIT_INSPECTOR_SERVER and
WEBKIT_INSPECTOR_HTTP_SERVER naming free local ports. WebKit starts those servers when it
makes its web context, before it starts a web process, so once APP's web process runs, any
inspector would already listen. CONTROL, a plain WebKitGTK window that honours the
variables, shows that this check sees an inspector where one runs: it must be listening at
the same point. Exits 0 when all holds, 1 with the reason otherwise."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

LIMIT_S = 60
LISTEN = "0A"  # TCP_LISTEN in /proc/net/tcp's state column


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tree(root):
    """root and every process below it, with their command names."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                head, tail = f.read().rsplit(")", 1)
            parents[int(entry)] = (int(tail.split()[1]), head.split("(", 1)[1])
        except (OSError, IndexError):
            continue
    found, todo = {}, [root]
    while todo:
        pid = todo.pop()
        found[pid] = parents.get(pid, (0, "?"))[1]
        todo.extend(p for p, (ppid, _) in parents.items() if ppid == pid and p not in found)
    return found


def socket_inodes(pids):
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir("/proc/%d/fd" % pid):
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            continue
    return inodes


def listening(pids):
    """The local ports on which the processes listen, over IPv4 and IPv6."""
    inodes = socket_inodes(pids)
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                cols = line.split()
                if cols[3] == LISTEN and cols[9] in inodes:
                    ports.add(int(cols[1].rsplit(":", 1)[1], 16))
    return ports


def run(program, tmp, name):
    """Starts program with the variables, waits for its web process; its listening ports."""
    home = os.path.join(tmp, name, "home")
    runtime = os.path.join(tmp, name, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
               WEBKIT_INSPECTOR_SERVER="127.0.0.1:%d" % free_port(),
               WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:%d" % free_port())
    log = open(os.path.join(tmp, name + ".log"), "w")
    proc = subprocess.Popen([program, "--hidden"], env=env, stdout=log, stderr=log)
    try:
        end = time.monotonic() + LIMIT_S
        while True:
            if proc.poll() is not None:
                raise SystemExit("%s ended (%d) before its web process started" % (name, proc.returncode))
            procs = tree(proc.pid)
            if any(n.startswith("WebKitWebProces") for n in procs.values()):
                return listening(procs)
            if time.monotonic() > end:
                raise SystemExit("%s started no web process within %d s" % (name, LIMIT_S))
            time.sleep(0.05)
    finally:
        proc.kill()
        proc.wait()
        log.close()


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    if not os.environ.get("DISPLAY"):
        raise SystemExit("no X display: run under xvfb-run")
    tmp = tempfile.mkdtemp(prefix="vorn-inspector-")
    try:
        if len(sys.argv) == 3:
            seen = run(sys.argv[2], tmp, "control")
            if not seen:
                raise SystemExit("the control window serves no inspector: this check would see none")
        ports = run(sys.argv[1], tmp, "app")
        if ports:
            raise SystemExit("the app listens on TCP port(s) %s" % sorted(ports))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
