#!/usr/bin/env python3
"""The package's copyright file, as cmake/GatherLicenses.cmake writes it from a license
manifest: Debian's machine-readable form, each distinct text once, blank lines kept as " ."."""
import os
import re
import subprocess
import sys
import tempfile

source = sys.argv[1]
problems = []
with tempfile.TemporaryDirectory() as tmp:
    texts = {
        "a": "Permission is granted.\r\n\r\n\r\nNo warranty;   [see below\n  indented line\n\n",
        "b": "Another license\n \t\nends here",
    }
    for name, text in texts.items():
        with open(os.path.join(tmp, name), "w", newline="") as f:
            f.write(text)
    manifest = os.path.join(tmp, "manifest.txt")
    with open(manifest, "w") as f:
        f.write(f"Part A\tfrom the Debian package a-dev\t{tmp}/a\n"
                f"Part B\tfrom the npm package b 1.0\t{tmp}/b\n"
                f"Part A2\tfrom the Debian package a2-dev\t{tmp}/a\n"
                "Part C\tfrom the system\t\n")
    out = os.path.join(tmp, "copyright")
    subprocess.run(["cmake", f"-DMANIFEST={manifest}", f"-DOUTPUT={out}", "-DFORMAT=debian",
                    "-DNOTICE=© vorn. All rights reserved.",
                    "-P", os.path.join(source, "cmake/GatherLicenses.cmake")],
                   check=True, capture_output=True, timeout=60)
    with open(out, encoding="utf-8") as f:
        written = f.read()

paragraphs = written.rstrip("\n").split("\n\n")
for p in paragraphs:
    for line in p.split("\n"):
        if not (re.match(r"^[A-Z][A-Za-z-]*: ", line) or re.match(r"^ +\S", line) or line == " ."):
            problems.append(f"not a field or a continuation line: {line!r}")
if "\r" in written:
    problems.append("carriage returns are kept")
if not paragraphs[0].startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"):
    problems.append("the header paragraph is not first")
files = [p for p in paragraphs if p.startswith("Files: ")]
standalone = [p.split("\n", 1)[0][len("License: "):] for p in paragraphs if p.startswith("License: ")]
expression = re.search(r"^License: (.*)$", files[0], re.M).group(1) if files else ""
if len(files) != 1 or expression.split(" and ") != standalone:
    problems.append(f"the Files paragraph's licenses {expression!r} are not the paragraphs "
                    f"{standalone}")
# Part A and Part A2 share one text; Part C has none and says so.
expected_a = (" Permission is granted.\n .\n .\n No warranty;   [see below\n   indented line\n"
              "Comment: The license of\n Part A, from the Debian package a-dev\n"
              " Part A2, from the Debian package a2-dev")
if expected_a not in written:
    problems.append("Part A's paragraph is not as expected")
if " Another license\n .\n ends here\n" not in written:
    problems.append("Part B's blank line is not folded")
if " (Its license file was missing where this copy was built.)\nComment: The license of\n Part C" not in written:
    problems.append("Part C's missing text is not said")
if len(standalone) != 4:
    problems.append(f"expected vorn's and three texts, found {standalone}")
if problems:
    print(written)
    sys.exit("\n".join(problems))
