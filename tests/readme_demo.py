#!/usr/bin/python3
"""The README's demo block, run as written, leaves the machine as it was.

  readme_demo.py SOURCE_DIR

The block is taken from README.md's "Seeing the app without the cloud service" and run by
bash in a copy of the repository's layout whose `build/app/vorn-laptop-app` is a probe: it
checks what the block set up for the app (the API stand-in answering at VORN_TEST_API_BASE,
the token in the token store, the tailnet stand-in) and asks `pkexec` to run an elevated
step, as the app's DNS and certificate steps do. That step must not run. Exits 0 when all
holds, 1 with the reason otherwise."""
import os
import re
import subprocess
import sys
import tempfile

LIMIT_S = 60

PROBE = r"""#!/bin/bash
set -u
out="$VORN_DEMO_PROBE_OUT"
curl -fsS "$VORN_TEST_API_BASE/api/v1/app/servers" > "$out/api" 2>"$out/api.err" || echo fail > "$out/api.failed"
secret-tool lookup service vorn.example account app-token > "$out/token"
tailscale status --json > "$out/tailscale" 2>&1 || echo fail > "$out/tailscale.failed"
pkexec sh -c "touch '$out/elevated-step-ran'"
echo $? > "$out/pkexec-exit"
echo "$HOME" > "$out/home"
"""


def demo_block(readme):
    section = readme.split("## Seeing the app without the cloud service", 1)
    if len(section) != 2:
        raise SystemExit("README.md has no demo section")
    m = re.search(r"```bash\n(.*?)```", section[1], re.S)
    if not m:
        raise SystemExit("the demo section has no bash block")
    return m.group(1)


def main():
    source = sys.argv[1]
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        block = demo_block(f.read())
    failures = []
    with tempfile.TemporaryDirectory() as root:
        os.symlink(os.path.join(source, "tests"), os.path.join(root, "tests"))
        app = os.path.join(root, "build", "app", "vorn-laptop-app")
        os.makedirs(os.path.dirname(app))
        with open(app, "w") as f:
            f.write(PROBE)
        os.chmod(app, 0o755)
        out = os.path.join(root, "probe")
        os.mkdir(out)
        env = dict(os.environ, VORN_DEMO_PROBE_OUT=out)
        for name in ("VORN_PKEXEC_MODE", "VORN_STANDIN_STATE", "VORN_STANDIN_LOG"):
            env.pop(name, None)
        run = subprocess.run(["bash", "-c", block], cwd=root, env=env, capture_output=True,
                             text=True, timeout=LIMIT_S)
        if run.returncode != 0:
            failures.append("the block exited %d: %s" % (run.returncode, run.stderr))

        def probe(name):
            p = os.path.join(out, name)
            return open(p, encoding="utf-8").read() if os.path.exists(p) else None

        if probe("home") is None:
            failures.append("the block did not start the app")
        else:
            if os.path.exists(os.path.join(out, "elevated-step-ran")):
                failures.append("pkexec ran the elevated step for real")
            if (probe("pkexec-exit") or "").strip() != "0":
                failures.append("pkexec did not answer as an approval: %r" % probe("pkexec-exit"))
            if probe("api.failed") or '"dev@example.com"' not in (probe("api") or ""):
                failures.append("the API stand-in did not answer: %r %r"
                                % (probe("api"), probe("api.err")))
            if (probe("token") or "").strip() != "vorn_app_demo0123":
                failures.append("the token store does not hold the token: %r" % probe("token"))
            if probe("tailscale.failed"):
                failures.append("the tailnet stand-in failed: %r" % probe("tailscale"))
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
