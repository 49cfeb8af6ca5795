#!/usr/bin/python3
"""The web as curl reaches it, for the page-command tests: the update server answers
"no update" (HTTP 204); every other request cannot connect."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tests", "standins"))
import standin  # noqa: E402

standin.log_call('curl', standin.read_stdin())
if '--write-out' in sys.argv:
    standin.out('204'); sys.exit(0)
standin.err('curl: (7) Failed to connect\n'); sys.exit(7)
