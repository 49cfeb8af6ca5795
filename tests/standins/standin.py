"""Shared plumbing of the stand-in programs.

Every stand-in logs its call as one JSON line (program, arguments, standard input) to the
file named by VORN_STANDIN_LOG, so tests can assert exactly what ran. Arguments and input
are logged as Latin-1 decoded text of their raw bytes, so any byte survives the trip.
State that a stand-in keeps between calls lives under VORN_STANDIN_STATE.
"""
import json
import os
import stat
import sys


def _text(b: bytes) -> str:
    return b.decode("latin-1")


def read_stdin():
    """Standard input's bytes, or None when it is the null device or a terminal."""
    try:
        st = os.fstat(0)
    except OSError:
        return None
    if stat.S_ISCHR(st.st_mode):
        return None
    return sys.stdin.buffer.read()


def log_call(name=None, stdin=None):
    """Appends this call to the log. Pass stdin when the stand-in has read it."""
    path = os.environ.get("VORN_STANDIN_LOG")
    if not path:
        return
    entry = {
        "program": name or os.path.basename(sys.argv[0]),
        "args": [_text(os.fsencode(a)) for a in sys.argv[1:]],
        "stdin": None if stdin is None else _text(stdin),
    }
    line = json.dumps(entry) + "\n"
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)


def state_dir():
    d = os.environ.get("VORN_STANDIN_STATE") or os.path.join(os.path.dirname(os.environ.get("VORN_STANDIN_LOG", "/tmp/x")), "state")
    os.makedirs(d, exist_ok=True)
    return d


def setting(name, default=None):
    """A behaviour switch: the environment variable VORN_<NAME>, else a file <name> in the state folder."""
    v = os.environ.get("VORN_" + name.upper().replace("-", "_"))
    if v is not None:
        return v
    p = os.path.join(state_dir(), name)
    if os.path.exists(p):
        with open(p, encoding="utf-8") as f:
            return f.read().strip()
    return default


def out(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def err(text):
    sys.stderr.write(text)
    sys.stderr.flush()
