#!/usr/bin/python3
"""A program that does nothing but log its call, under the name it was started by, with the
standard input it was given."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tests", "standins"))
import standin  # noqa: E402

standin.log_call(os.path.basename(sys.argv[0]), standin.read_stdin())
