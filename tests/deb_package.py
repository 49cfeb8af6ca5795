#!/usr/bin/env python3
"""The Debian package of the plain Release tree, made and checked as a user would get it.

  deb_package.py make     PLAIN_TREE OUT     cpack's package into OUT, unpacked into OUT/root
  deb_package.py contents OUT APP_ID         exactly the listed files, modes and owners
  deb_package.py lintian  OUT                lintian finds no error and no warning
  deb_package.py desktop  OUT APP_ID         desktop-file-validate passes the menu entry
  deb_package.py fields   OUT                Depends and Recommends name what the programs run
                                             or load at run time; every .gz has no name or time
"""
import glob
import re
import os
import shutil
import stat
import subprocess
import sys

SKIP = 77


def fail(text):
    print("deb_package: " + text, file=sys.stderr)
    sys.exit(1)


def need(program):
    """The path of a checking tool, or a skip (a failure where every real part must run)."""
    path = shutil.which(program)
    if path:
        return path
    required = os.environ.get("VORN_REQUIRE_REAL_PARTS", "0") not in ("", "0")
    print(f"deb_package: {program} is not installed (scripts/install-deps installs it)",
          file=sys.stderr)
    sys.exit(1 if required else SKIP)


def package(out):
    debs = glob.glob(os.path.join(out, "*.deb"))
    if len(debs) != 1:
        fail(f"expected one package in {out}, found {debs}")
    return debs[0]


def make(tree, out):
    for deb in glob.glob(os.path.join(out, "*.deb")):
        os.remove(deb)
    shutil.rmtree(os.path.join(out, "root"), ignore_errors=True)
    os.makedirs(out, exist_ok=True)
    made = subprocess.run(["cpack", "-G", "DEB", "--config",
                           os.path.join(tree, "CPackConfig.cmake"), "-B", out],
                          capture_output=True, text=True, timeout=240)
    if made.returncode != 0:
        fail("cpack failed:\n" + made.stdout + made.stderr)
    subprocess.run(["dpkg-deb", "-x", package(out), os.path.join(out, "root")], check=True)


def expected_entries(app_id):
    """Path → (kind, mode, link target) of everything the package holds but its folders."""
    file, link = "file", "link"
    entries = {
        "usr/bin/vorn-laptop-app": (file, 0o755, None),
        "usr/bin/vorn-cli": (file, 0o755, None),
        "usr/bin/vorn": (link, None, "vorn-cli"),
        f"usr/share/applications/{app_id}.desktop": (file, 0o644, None),
        "usr/share/doc/vorn-laptop-app/copyright": (file, 0o644, None),
        "usr/share/doc/vorn-laptop-app/changelog.gz": (file, 0o644, None),
        "usr/share/man/man1/vorn-cli.1.gz": (file, 0o644, None),
        "usr/share/man/man1/vorn-laptop-app.1.gz": (file, 0o644, None),
        "usr/share/man/man1/vorn.1.gz": (link, None, "vorn-cli.1.gz"),
    }
    for size in (16, 32, 48, 64, 128):
        entries[f"usr/share/icons/hicolor/{size}x{size}/apps/{app_id}.png"] = (file, 0o644, None)
    return entries


def contents(out, app_id):
    root = os.path.join(out, "root")
    expected = expected_entries(app_id)
    folders = {os.path.dirname(p) for p in expected}
    for f in list(folders):
        while f:
            folders.add(f)
            f = os.path.dirname(f)
    found = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            found[os.path.relpath(path, root)] = os.lstat(path)
    problems = []
    for path in sorted(set(found) - set(expected) - folders):
        problems.append(f"{path}: not listed")
    for path in sorted((set(expected) | folders) - set(found)):
        problems.append(f"{path}: missing")
    for path, st in sorted(found.items()):
        mode = stat.S_IMODE(st.st_mode)
        if path in folders:
            if not stat.S_ISDIR(st.st_mode) or mode != 0o755:
                problems.append(f"{path}: a folder of mode 755 expected, found {oct(st.st_mode)}")
        elif path in expected:
            kind, want_mode, target = expected[path]
            if kind == "link":
                if not stat.S_ISLNK(st.st_mode):
                    problems.append(f"{path}: a link expected")
                elif os.readlink(os.path.join(root, path)) != target:
                    problems.append(f"{path}: links to {os.readlink(os.path.join(root, path))}")
            elif not stat.S_ISREG(st.st_mode) or mode != want_mode:
                problems.append(f"{path}: a file of mode {oct(want_mode)} expected, "
                                f"found {oct(st.st_mode)}")
    listing = subprocess.run(["dpkg-deb", "-c", package(out)], capture_output=True, text=True,
                             check=True).stdout
    for line in listing.splitlines():
        if line.split()[1] != "root/root":
            problems.append("not owned by root: " + line)
    if problems:
        fail("the package's files differ:\n  " + "\n  ".join(problems))

    # The unpacked command runs, under both its names.
    for name in ("vorn-cli", "vorn"):
        ran = subprocess.run([os.path.join(root, "usr/bin", name), "--version"],
                             capture_output=True, text=True, timeout=30)
        if ran.returncode != 0 or not ran.stdout.strip():
            fail(f"{name} --version: exit {ran.returncode}\n{ran.stdout}{ran.stderr}")


# What the programs run or load at run time, which dpkg-shlibdeps cannot see in their links,
# as alternatives of one Depends or Recommends entry each.
RUN_TIME_DEPENDS = {
    "curl": "every call of the service and the update check run curl",
    "openssh-client": "every connection runs ssh, and the access set-up ssh-keygen",
    "libarchive13": "the Mutagen download is unpacked with libarchive, opened at run time",
    "pkexec | policykit-1": "the app asks for administrator rights with pkexec",
}
RUN_TIME_RECOMMENDS = {
    "libsecret-tools": "secret-tool keeps the app token in the key ring (a file otherwise)",
    "libnss3-tools": "certutil trusts the environments' CA in the browsers' own stores",
    "libglib2.0-bin": "gdbus asks whether a tray host is there",
    "sudo": "the command asks for administrator rights with sudo",
    "wl-clipboard": "wl-copy and wl-paste hold the clipboard under Wayland",
    "xclip": "xclip holds the clipboard under X11",
}


def entries(field):
    """The entries of a relation field, each as its alternatives without versions."""
    out = set()
    for entry in field.split(","):
        names = [re.sub(r"\s*\(.*?\)|:any", "", alt).strip() for alt in entry.split("|")]
        if any(names):
            out.add(" | ".join(names))
    return out


def fields(out):
    deb = package(out)
    control = {}
    for name in ("Depends", "Recommends"):
        control[name] = entries(subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True,
                                               text=True, check=True).stdout)
    problems = []
    for wanted, why in RUN_TIME_DEPENDS.items():
        if wanted not in control["Depends"]:
            problems.append(f"Depends lacks {wanted}: {why}")
    for wanted, why in RUN_TIME_RECOMMENDS.items():
        if wanted not in control["Recommends"]:
            problems.append(f"Recommends lacks {wanted}: {why}")
    # The rest of Depends is the libraries dpkg-shlibdeps found; Recommends has nothing else.
    for extra in sorted(control["Recommends"] - set(RUN_TIME_RECOMMENDS)):
        problems.append(f"Recommends names {extra}, which nothing runs")
    for extra in sorted(control["Depends"] - set(RUN_TIME_DEPENDS)):
        if not extra.startswith("lib"):
            problems.append(f"Depends names {extra}, which is neither a library nor run")

    # Debian's gzip form: no file name and a zero time in the header (gzip -n), so the same
    # sources make the same package.
    root = os.path.join(out, "root")
    gz = 0
    for top, _, files in os.walk(root):
        for name in files:
            path = os.path.join(top, name)
            if not name.endswith(".gz") or os.path.islink(path):
                continue
            gz += 1
            with open(path, "rb") as f:
                header = f.read(10)
            where = os.path.relpath(path, root)
            if len(header) < 10 or header[:3] != b"\x1f\x8b\x08":
                problems.append(f"{where}: not gzip")
                continue
            if header[3] & 0x08:
                problems.append(f"{where}: the gzip header keeps a file name")
            if header[4:8] != b"\0\0\0\0":
                problems.append(f"{where}: the gzip header keeps a time stamp")
    if gz == 0:
        problems.append("no .gz file found in the package")
    if problems:
        fail("the package's fields or files are wrong:\n  " + "\n  ".join(problems))


def lintian(out):
    tool = need("lintian")
    ran = subprocess.run([tool, "--fail-on", "error,warning", "--no-tag-display-limit",
                          package(out)], capture_output=True, text=True, timeout=240)
    print(ran.stdout + ran.stderr)
    if ran.returncode != 0:
        fail("lintian finds errors or warnings")


def desktop(out, app_id):
    tool = need("desktop-file-validate")
    entry = os.path.join(out, "root/usr/share/applications", app_id + ".desktop")
    ran = subprocess.run([tool, entry], capture_output=True, text=True, timeout=30)
    # It prints hints and warnings without failing on them; both count here.
    if ran.returncode != 0 or ran.stdout.strip() or ran.stderr.strip():
        fail("desktop-file-validate:\n" + ran.stdout + ran.stderr)


def main(argv):
    steps = {"make": make, "contents": contents, "lintian": lintian, "desktop": desktop,
             "fields": fields}
    if len(argv) < 2 or argv[1] not in steps:
        fail(__doc__)
    steps[argv[1]](*argv[2:])


if __name__ == "__main__":
    main(sys.argv)
