#!/usr/bin/env python3
"""The watch's figures, each way the OS watches (inotify; fanotify as root), next to the plain
scan of the same files:

  latency   files written at a steady rate (200 a second), each with a signature: from a file's
            close to its path on quarnel-scan's standard output, p50 / p90 / p99 / max
  burst     20,000 files written as fast as Python can into 200 new nested folders (10 chains of
            20), one in ten with a signature: hits printed (each must be there once), none twice,
            from the first write to the last hit printed, and the plain scan of the same tree
  idle      CPU used in 5 s while nothing is written
  memory    resident memory while watching the million-file tree (bench/make_corpus.sh)
  end       SIGTERM to exit, and whether every printed hit is in the log

Usage: bench/watch.py [--scanner PATH] [--methods inotify,fanotify] [--cases latency,burst,idle]
                      [--million DIR] [--save]
Writes the table to standard output (and with --save to bench/runs/DATE-watch.md).
"""
import argparse
import datetime
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIGNATURE = "EVIL_MARK"


class Watcher:
    """quarnel-scan --watch in the background; each line of its output with the time it came."""

    def __init__(self, scanner, method, tree, log, extra=()):
        env = dict(os.environ, QUARNEL_WATCH_METHOD=method)
        self.proc = subprocess.Popen(
            [scanner, "--watch", "-q", "-e", SIGNATURE, "--log", log, *extra, tree],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lines = []  # (time, path)
        self.err = []
        self.watching = threading.Event()
        self.reader = threading.Thread(target=self._read_out, daemon=True)
        self.reader.start()
        threading.Thread(target=self._read_err, daemon=True).start()
        if not self.watching.wait(120):
            raise SystemExit("quarnel-scan did not start watching: " + "".join(self.err))

    def _read_out(self):
        for line in self.proc.stdout:
            self.lines.append((time.monotonic(), line.decode(errors="replace").rstrip("\n")))

    def _read_err(self):
        for line in self.proc.stderr:
            text = line.decode(errors="replace")
            self.err.append(text)
            if "watching" in text:
                self.watching.set()

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def memory_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def await_lines(self, count, timeout):
        end = time.monotonic() + timeout
        while len(self.lines) < count and time.monotonic() < end:
            time.sleep(0.005)
        return len(self.lines) >= count

    def stop(self):
        start = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(30)
        took = time.monotonic() - start
        self.reader.join(30)  # every line printed is read
        return took


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def latency(scanner, method, tmp, rate=200, seconds=10):
    tree = os.path.join(tmp, "lat")
    os.makedirs(tree)
    w = Watcher(scanner, method, tree, os.path.join(tmp, "lat.log"))
    closed = {}
    start = time.monotonic()
    for i in range(rate * seconds):
        due = start + i / rate
        time.sleep(max(0.0, due - time.monotonic()))
        path = os.path.join(tree, f"f{i}.php")
        with open(path, "w") as f:
            f.write(f"<?php // {SIGNATURE}\n")
        closed[path] = time.monotonic()
    w.await_lines(len(closed), 30)
    ms = [(t - closed[p]) * 1000 for t, p in w.lines if p in closed]
    w.stop()
    missing = len(closed) - len(ms)
    return (f"{len(ms)} of {len(closed)} told{'' if not missing else f' ({missing} MISSING)'}; "
            f"p50 {percentile(ms, 50):.1f} ms, p90 {percentile(ms, 90):.1f} ms, "
            f"p99 {percentile(ms, 99):.1f} ms, max {max(ms):.1f} ms")


def burst(scanner, method, tmp):
    tree = os.path.join(tmp, "burst")
    os.makedirs(tree)
    log = os.path.join(tmp, "burst.log")
    w = Watcher(scanner, method, tree, log)
    hits = set()
    start = time.monotonic()
    for chain in range(10):
        folder = os.path.join(tree, f"c{chain}")
        for depth in range(20):
            folder = os.path.join(folder, f"n{depth}")
            os.makedirs(folder)
            for k in range(100):
                path = os.path.join(folder, f"f{k}.php")
                evil = k % 10 == 0
                with open(path, "w") as f:
                    f.write(f"<?php // {SIGNATURE}\n" if evil else "<?php echo 1;\n")
                if evil:
                    hits.add(path)
    written = time.monotonic() - start
    w.await_lines(len(hits), 60)
    # A late twin would come after the last hit: give it the time a watch needs to tell one.
    time.sleep(1)
    last = max((t for t, _ in w.lines), default=start) - start
    told = [p for _, p in w.lines]
    end = w.stop()
    with open(log, "rb") as f:
        logged = f.read().decode(errors="replace").split("\r\n")[1:]
    # The plain scan of the same tree, warm, for the side by side.
    t0 = time.monotonic()
    subprocess.run([scanner, "-q", "--no-log", "-e", SIGNATURE, tree], stdout=subprocess.DEVNULL)
    scan = time.monotonic() - t0
    twice = len(told) - len(set(told))
    return (f"{len(set(told) & hits)} of {len(hits)} hits told, {twice} twice, "
            f"{len(set(told) - hits)} wrong; written in {written:.2f} s, last hit at {last:.2f} s "
            f"(the plain scan of the tree: {scan:.2f} s); SIGTERM to exit {end * 1000:.0f} ms, "
            f"log {'= output' if sorted(logged) == sorted(told) else 'DIFFERS from output'}")


def idle(scanner, method, tmp, tree):
    w = Watcher(scanner, method, tree, os.path.join(tmp, "idle.log"))
    time.sleep(1)
    before = w.cpu_seconds()
    memory = w.memory_kib()
    time.sleep(5)
    used = w.cpu_seconds() - before
    end = w.stop()
    # Ended in the middle of a first scan of the whole tree, every file a hit: the log must hold
    # every hit printed.
    log = os.path.join(tmp, "first.log")
    w = Watcher(scanner, method, tree, log, extra=("--initial-scan", "-e", "<?php"))
    time.sleep(2)
    mid_scan = w.stop()
    with open(log, "rb") as f:
        logged = f.read().decode(errors="replace").split("\r\n")[1:]
    told = [p for _, p in w.lines]
    return (f"{used:.3f} s CPU in 5 s idle; {memory / 1024:.1f} MiB resident watching "
            f"{tree}; SIGTERM to exit {end * 1000:.0f} ms idle, {mid_scan * 1000:.0f} ms in the "
            f"first scan ({len(told)} hits printed, "
            f"log {'= output' if logged == told else 'DIFFERS from output'})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scanner", default=os.path.join(REPO, "build/app/quarnel-scan"))
    parser.add_argument("--methods", default="inotify,fanotify" if os.geteuid() == 0 else "inotify")
    parser.add_argument("--million", default="/var/tmp/quarnel-corpus/million")
    parser.add_argument("--cases", default="latency,burst,idle")
    parser.add_argument("--save", action="store_true")
    args = parser.parse_args()
    rows = []
    for method in args.methods.split(","):
        tmp = tempfile.mkdtemp(prefix="quarnel-watch-", dir="/var/tmp")
        try:
            if "latency" in args.cases:
                rows.append((method, "latency at 200 files/s",
                             latency(args.scanner, method, tmp)))
            if "burst" in args.cases:
                rows.append((method, "burst: 20,000 files, 200 new nested folders",
                             burst(args.scanner, method, tmp)))
            if "idle" in args.cases and os.path.isdir(args.million):
                rows.append((method, "idle, on the million-file tree",
                             idle(args.scanner, method, tmp, args.million)))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    out = ["| method | case | figures |", "|---|---|---|"]
    out += [f"| {m} | {c} | {f} |" for m, c, f in rows]
    text = "\n".join(out) + "\n"
    sys.stdout.write(text)
    if args.save:
        name = datetime.datetime.now().strftime("%Y-%m-%d-%H%M") + "-watch.md"
        with open(os.path.join(REPO, "bench", "runs", name), "w") as f:
            f.write(f"# bench/watch.py, {os.cpu_count()} cores\n\n" + text)


if __name__ == "__main__":
    main()
