#!/usr/bin/env python3
"""Checks quarnel-scan --json against the plain rules: every line parses as JSON, the hit paths
in order are those of the plain output, and each hit's signature index and offset are what the
plain reference gives for that file (the first line in list order found at a character start).

Usage: bench/check_json.py QUARNEL_SCAN SIGNATURE_FILE FOLDER
"""
import base64
import json
import subprocess
import sys


def lines_of(signature_file):
    text = open(signature_file, "rb").read().split(b"\0")[0]
    out, i = bytearray(), 0
    for i, b in enumerate(text):
        if b == 0x0A and (i == 0 or text[i - 1] != 0x0D):
            out += b"\r"
        out.append(b)
    text = bytes(out)
    pieces, start, pos = [], 0, 0
    while pos < len(text) and len(text) - pos >= 2:
        if text[pos:pos + 2] == b"\r\n":
            pieces.append(text[start:pos])
            pos += 2
            start = pos
        else:
            pos += 2 if text[pos] >= 0x80 else 1
    if start < len(text):
        pieces.append(text[start:])
    return pieces


def find_in_text(haystack, needle):
    if not needle:
        return 0 if haystack else -1
    pos = 0
    while pos < len(haystack) and len(haystack) - pos >= len(needle):
        if haystack.startswith(needle, pos):
            return pos
        pos += 2 if haystack[pos] >= 0x80 else 1
    return -1


def raw(value):
    return value["text"].encode() if "text" in value else base64.b64decode(value["bytes"])


def main():
    scan, signature_file, folder = sys.argv[1:4]
    lines = lines_of(signature_file)
    plain = subprocess.run([scan, "-q", "--no-log", "-0", "-f", signature_file, folder],
                           capture_output=True).stdout.split(b"\0")[:-1]
    records = subprocess.run([scan, "-q", "--no-log", "--json", "-f", signature_file, folder],
                             capture_output=True).stdout.splitlines()
    hits, bad = [], 0
    for record in map(json.loads, records):
        if record["type"] != "hit":
            continue
        path = raw(record["path"])
        hits.append(path)
        text = open(path, "rb").read().split(b"\0")[0]
        want = next(((i, at) for i, line in enumerate(lines)
                     for at in [find_in_text(text, line)] if at >= 0), None)
        got = (record["signature"]["index"], record["offset"])
        if want != got:
            bad += 1
            print("differs:", path, want, got)
    print(f"{len(records)} JSON lines parsed, {len(hits)} hits, paths in order "
          f"{'equal' if hits == plain else 'DIFFER from'} the plain output's, "
          f"{len(hits) - bad} of {len(hits)} signature indexes and offsets as the plain reference")
    return 0 if hits == plain and bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
