#!/usr/bin/python3
"""The server as `ssh vorn <command>` reaches it, for the page-command tests.

Canned answers per remote command; the login check (`ssh ... true`) answers with the setting
ssh-login (0 lets in); the setting ssh-gate names a file that holds each call until it
exists (a call waiting there leaves a file <gate>.waiting-<pid> beside it).
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tests", "standins"))
import standin  # noqa: E402

stdin = standin.read_stdin()
standin.log_call('ssh', stdin)
gate = standin.setting('ssh-gate')
if gate:
    open(gate + '.waiting-' + str(os.getpid()), 'w').close()
    end = time.time() + 20
    while not os.path.exists(gate) and time.time() < end: time.sleep(0.02)
args = sys.argv[1:]
if args[-1] == 'true':
    sys.exit(int(standin.setting('ssh-login', '0')))
cmd = args[-1]
answers = {
    'ls -1 Code': 'web\nnot a name\napi\n',
    'cat Code/web/.env 2>/dev/null || true': 'A=1\nexport B=\'two\'\n',
    'vorn git status --json': '{"accounts":[],"public_key":"ssh-ed25519 K"}',
    'vorn git key': 'ssh-ed25519 DEFAULT vorn\nmore\n',
}
if cmd in answers: standin.out(answers[cmd]); sys.exit(0)
if cmd.startswith('vorn git') or cmd.startswith('vorn project'):
    standin.out('  did: ' + cmd + '  \n'); sys.exit(0)
standin.err('unexpected: ' + cmd + '\n'); sys.exit(1)
