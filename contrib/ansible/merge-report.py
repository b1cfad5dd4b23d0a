#!/usr/bin/env python3
"""Merges the JSON Lines of `quarnel-scan --json` fetched from each host into one report.

    merge-report.py DIR HOST=STATUS...

Reads DIR/HOST.jsonl for each HOST, whose scan exited with STATUS, and writes
  DIR/report.csv   host,path,signature,offset: one row per hit, sorted by host and path
  DIR/summary.txt  one line per host: its hits, what was skipped by reason, and what its exit
                   status says (quarnel-scan(1), run with --strict): 0 clean, 1 and 3 alert,
                   anything else broken
and prints the summary.
"""

import argparse
import base64
import csv
import json
import os
import sys


def text_of(value):
    """A path or signature: {"text": str} or {"bytes": base64} (bytes that are not UTF-8).

    Bytes come back as a str holding them as surrogate escapes, so that the report file gets
    the very bytes of the name.
    """
    if value is None:
        return ""
    if "text" in value:
        return value["text"]
    return base64.b64decode(value["bytes"]).decode("utf-8", "surrogateescape")


def read_host(path):
    hits, summary = [], None
    if not os.path.exists(path):  # the scan left no output to fetch
        return hits, summary
    with open(path, "rb") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            try:
                record = json.loads(line)
            except ValueError as e:
                raise SystemExit(f"merge-report: {path}:{number}: not JSON: {e}")
            kind = record.get("type")
            if kind == "hit":
                signature = record.get("signature")
                hits.append(
                    (
                        text_of(record["path"]),
                        text_of(signature["text"]) if signature else "",
                        "" if signature is None else str(record.get("offset", "")),
                    )
                )
            elif kind == "summary":
                summary = record
    return hits, summary


STATES = {0: "clean", 1: "alert", 3: "alert"}


def describe(host, status, hits, summary):
    state = STATES.get(status, f"broken (exit status {status})")
    if summary is None:
        return f"{host}: {len(hits)} hits, no summary record: {state}"
    skipped = {r: n for r, n in summary.get("skipped", {}).items() if n}
    words = ", ".join(f"{r} {n}" for r, n in sorted(skipped.items())) or "none"
    return f"{host}: {summary.get('hits', len(hits))} hits, skipped: {words}: {state}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("hosts", nargs="+", metavar="HOST=STATUS")
    args = parser.parse_args()

    rows, lines = [], []
    for item in sorted(args.hosts):
        host, _, status = item.rpartition("=")
        hits, summary = read_host(os.path.join(args.dir, host + ".jsonl"))
        rows.extend((host,) + hit for hit in hits)
        lines.append(describe(host, int(status), hits, summary))
    rows.sort()

    with open(
        os.path.join(args.dir, "report.csv"), "w", encoding="utf-8", errors="surrogateescape",
        newline="",
    ) as f:
        writer = csv.writer(f)
        writer.writerow(["host", "path", "signature", "offset"])
        writer.writerows(rows)
    with open(os.path.join(args.dir, "summary.txt"), "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
