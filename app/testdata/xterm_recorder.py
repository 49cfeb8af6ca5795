#!/usr/bin/python3
"""An external terminal that starts nothing and logs its call. It leaves standard input
alone: started detached, it shares the test's own."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tests", "standins"))
import standin  # noqa: E402

standin.log_call('xterm', None)
