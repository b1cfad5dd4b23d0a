#!/usr/bin/env python3
"""Merges the JSON Lines of `quarnel-scan --json` fetched from each host into one report.

    merge-report.py [--print-only] DIR HOST=STATE...

STATE is the exit status of the host's scan (quarnel-scan(1), run with --strict: 0 clean,
1 and 3 alert, anything else broken; the playbook makes it 1 while the report holds a hit, new
or not, since a hit stays an alert until its file is gone or known good), or a word for a host
that was not scanned: unreachable, failed (a task before the scan failed), check (an --check
run, which scans nothing).
Reads DIR/HOST.jsonl for each scanned HOST and writes
  DIR/report.csv    host,state,path,signature,offset,change: one row per hit, sorted by host
                    and path, then one per path cleared since the baseline (change "cleared");
                    a host with neither gets one row with its state alone
  DIR/report.jsonl  for each host a record {"type":"host","host":...,"state":...,"status":...},
                    then each record of its scan with "host" added
  DIR/summary.txt   one line per host: its hits (with a baseline: how many new, changed, still
                    there and cleared), what was skipped by reason, and its state
and prints the summary. --print-only reads and prints, and writes nothing.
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
    """The records of one host's scan, in order; none when the scan left no output."""
    records = []
    if not os.path.exists(path):
        return records
    with open(path, "rb") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            try:
                records.append(json.loads(line))
            except ValueError as e:
                raise SystemExit(f"merge-report: {path}:{number}: not JSON: {e}")
    return records


STATES = {0: "clean", 1: "alert", 3: "alert"}
NOT_SCANNED = {
    "unreachable": "not scanned: unreachable",
    "failed": "not scanned: failed before the scan (see the play recap)",
    "check": "not scanned: check mode",
}


def state_of(status):
    if not isinstance(status, int):
        return status
    return STATES.get(status, f"broken (exit status {status})")


def describe(host, state, hits, summary):
    if state in NOT_SCANNED:
        return f"{host}: {NOT_SCANNED[state]}"
    if summary is None:
        return f"{host}: {len(hits)} hits, no summary record: {state}"
    count = f"{summary.get('hits', len(hits))} hits"
    changes = summary.get("baseline")
    if changes:
        count += " (" + ", ".join(f"{changes.get(k, 0)} {word}" for k, word in (
            ("new", "new"), ("changed", "changed"), ("unchanged", "still there"),
            ("cleared", "cleared"))) + ")"
    if summary.get("known_good"):
        count += f", {summary['known_good']} known good"
    skipped = {r: n for r, n in summary.get("skipped", {}).items() if n}
    words = ", ".join(f"{r} {n}" for r, n in sorted(skipped.items())) or "none"
    return f"{host}: {count}, skipped: {words}: {state}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--print-only", action="store_true")
    parser.add_argument("dir")
    parser.add_argument("hosts", nargs="+", metavar="HOST=STATE")
    args = parser.parse_args()

    rows, lines, merged = [], [], []
    for item in sorted(args.hosts, key=lambda item: item.rpartition("=")[0]):
        host, _, word = item.rpartition("=")
        status = int(word) if word.lstrip("-").isdigit() else word
        # A host not scanned this time may have a report from an earlier run: that is its
        # baseline, not its findings.
        records = read_host(os.path.join(args.dir, host + ".jsonl")) if isinstance(status, int) else []
        summary = next((r for r in records if r.get("type") == "summary"), None)
        state = state_of(status)
        hits = [r for r in records if r.get("type") == "hit"]
        host_rows = []
        for r in hits:
            signature = r.get("signature")
            host_rows.append((host, state, text_of(r["path"]),
                              text_of(signature["text"]) if signature else "",
                              "" if signature is None else str(r.get("offset", "")),
                              r.get("baseline", "")))
        host_rows.sort()
        host_rows += sorted((host, state, text_of(r["path"]), "", "", "cleared")
                            for r in records if r.get("type") == "cleared")
        rows += host_rows or [(host, NOT_SCANNED.get(state, state), "", "", "", "")]
        lines.append(describe(host, state, hits, summary))
        merged.append({"type": "host", "host": host, "state": NOT_SCANNED.get(state, state),
                       "status": status if isinstance(status, int) else None})
        merged += [{"host": host, **r} for r in records]

    out = "".join(line + "\n" for line in lines)
    if not args.print_only:
        # No host's report fetched (every one failed before its scan) leaves no folder yet.
        os.makedirs(args.dir, exist_ok=True)
        with open(os.path.join(args.dir, "report.csv"), "w", encoding="utf-8",
                  errors="surrogateescape", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(["host", "state", "path", "signature", "offset", "change"])
            writer.writerows(rows)
        with open(os.path.join(args.dir, "report.jsonl"), "w", encoding="utf-8") as f:
            f.write("".join(json.dumps(r, separators=(",", ":")) + "\n" for r in merged))
        with open(os.path.join(args.dir, "summary.txt"), "w", encoding="utf-8") as f:
            f.write(out)
    sys.stdout.write(out)


if __name__ == "__main__":
    main()
