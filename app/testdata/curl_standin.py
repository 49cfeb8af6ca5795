#!/usr/bin/python3
"""The web as curl reaches it, for the page-command tests: the update server answers
"no update" (HTTP 204); every other request cannot connect."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tests", "standins"))
import standin  # noqa: E402

standin.log_call('curl', standin.read_stdin())
if '--write-out' in sys.argv:
    # The format as curl writes it: %{http_code} filled, after %{stderr} on standard error.
    written = sys.argv[sys.argv.index('--write-out') + 1].replace('%{http_code}', '204')
    if written.startswith('%{stderr}'):
        standin.err(written[len('%{stderr}'):])
    else:
        standin.out(written)
    sys.exit(0)
standin.err('curl: (7) Failed to connect\n'); sys.exit(7)
