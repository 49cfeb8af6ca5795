#!/usr/bin/python3
"""Writes minisign_vectors.json beside this script: signatures made by Debian's minisign and
the changed copies a check must refuse. Both test programs (Linux and Windows) read the file,
so the two crypto halves meet the same cases. Run again only to replace the vectors."""
import base64
import json
import os
import subprocess
import tempfile

ORDER = 2**252 + 27742317777372353535851937790883648493
FILE = b"payload\0with nul"
COMMENT = "a:1\tversion:2.0.0\tb:2"


def minisign(*args):
    subprocess.run(["minisign", *args], check=True, stdout=subprocess.DEVNULL)


def lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def text(file_lines):
    return "".join(line + "\n" for line in file_lines)


def with_large_s(signature_b64, prefix):
    """The same signature with S + the group order: the same point check, another encoding."""
    blob = base64.b64decode(signature_b64)
    sig = blob[prefix:prefix + 64]
    s = int.from_bytes(sig[32:], "little") + ORDER
    blob = blob[:prefix] + sig[:32] + s.to_bytes(32, "little") + blob[prefix + 64:]
    return base64.b64encode(blob).decode()


with tempfile.TemporaryDirectory() as d:
    p = lambda name: os.path.join(d, name)
    minisign("-G", "-W", "-p", p("main.pub"), "-s", p("main.key"))
    minisign("-G", "-W", "-p", p("other.pub"), "-s", p("other.key"))
    with open(p("f"), "wb") as f:
        f.write(FILE)
    minisign("-S", "-s", p("main.key"), "-m", p("f"), "-x", p("pre"), "-t", COMMENT)
    minisign("-S", "-l", "-s", p("main.key"), "-m", p("f"), "-x", p("legacy"), "-t", COMMENT)
    minisign("-S", "-s", p("main.key"), "-m", p("f"), "-x", p("bare"), "-t", "timestamp:1\tfile:f")
    minisign("-S", "-s", p("other.key"), "-m", p("f"), "-x", p("by_other"), "-t", COMMENT)
    main, other = lines(p("main.pub")), lines(p("other.pub"))
    pre, legacy, bare = lines(p("pre")), lines(p("legacy")), lines(p("bare"))
    by_other = lines(p("by_other"))

main_blob, other_blob = base64.b64decode(main[1]), base64.b64decode(other[1])
# The main key's id over the other key's bytes: the ids agree, the signature must not.
impostor = main[:1] + [base64.b64encode(main_blob[:10] + other_blob[10:]).decode()]
last = pre[1][-2]
flipped_pad_bit = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
flipped_pad_bit = flipped_pad_bit[flipped_pad_bit.index(last) ^ 1]

vectors = {
    "file": FILE.decode("ascii"),
    "keys": {
        "main": text(main),
        "main_base64": base64.b64encode(text(main).encode()).decode(),
        "main_spaced": text(main[:1] + [main[1][:20] + " \t" + main[1][20:]]),
        "other": text(other),
        "impostor": text(impostor),
    },
    "signatures": {
        "prehashed": text(pre),
        "prehashed_base64": base64.b64encode(text(pre).encode()).decode(),
        "legacy": text(legacy),
        "no_version": text(bare),
        "by_other": text(by_other),
        "forged_comment": text(pre[:2] + ["trusted comment: a:1\tversion:9.9.9\tb:2"] + pre[3:]),
        "large_s": text(pre[:1] + [with_large_s(pre[1], 10)] + pre[2:]),
        "large_s_in_comment_signature": text(pre[:3] + [with_large_s(pre[3], 0)]),
    },
    # key, signature, whether the file is changed, then the result: "" for a pass.
    "checks": [
        ["main", "prehashed", False, ""],
        ["main_base64", "prehashed_base64", False, ""],
        ["main_spaced", "legacy", False, ""],
        ["main", "no_version", False, ""],
        ["main", "prehashed", True, "the update's signature does not match the downloaded file"],
        ["main", "legacy", True, "the update's signature does not match the downloaded file"],
        ["other", "prehashed", False, "the update was signed with another key"],
        ["main", "by_other", False, "the update was signed with another key"],
        ["impostor", "prehashed", False, "the update's signature does not match the downloaded file"],
        ["impostor", "legacy", False, "the update's signature does not match the downloaded file"],
        ["main", "forged_comment", False, "the update's trusted comment does not match its signature"],
        ["main", "large_s", False, "the update's signature does not match the downloaded file"],
        ["main", "large_s_in_comment_signature", False,
         "the update's trusted comment does not match its signature"],
    ],
    # signature, its form, its trusted comment's version field
    "readings": [
        ["prehashed", "ED", "2.0.0"],
        ["legacy", "Ed", "2.0.0"],
        ["no_version", "ED", ""],
    ],
    "unreadable_keys": [
        "",
        "untrusted comment: x\n",
        text(main[:1] + [main[1][:-1]]),
        text(main[:1] + [main[1] + "="]),
        text(main[:1] + ["RU" + main[1][2:]]),
        base64.b64encode(b"not a key file").decode(),
    ],
    "unreadable_signatures": [
        "",
        text(pre[:2]),
        text(pre[:1] + [pre[1][:-1]] + pre[2:]),
        text(pre[:1] + [pre[1] + "="] + pre[2:]),
        text(pre[:1] + [pre[1] + "QQ=="] + pre[2:]),
        text(pre[:1] + [pre[1][:-2] + flipped_pad_bit + "="] + pre[2:]),
        text(pre[:1] + [pre[1]] + ["trusted: " + COMMENT] + pre[3:]),
        text(pre[:3] + [pre[3][:-4]]),
        text(pre[:1] + ["RX" + pre[1][2:]] + pre[2:]),
    ],
}

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "minisign_vectors.json"), "w",
          encoding="utf-8") as f:
    json.dump(vectors, f, indent=1, ensure_ascii=True)
    f.write("\n")
