#!/usr/bin/python3
"""curl as the app finds it on PATH: logs the call with its standard input, then runs the
real curl with both and hands back what it wrote and its exit status."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "..", "tests", "standins"))
import standin  # noqa: E402

data = standin.read_stdin()
standin.log_call('curl', data)
r = subprocess.run(['/usr/bin/curl'] + sys.argv[1:], input=data, capture_output=True)
sys.stdout.buffer.write(r.stdout)
sys.stderr.buffer.write(r.stderr)
sys.exit(r.returncode)
