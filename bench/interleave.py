#!/usr/bin/env python3
"""Times commands in turn, one run of each per round, and prints each one's median against the
first's. On a shared machine whose speed drifts from minute to minute, runs taken in turn are
compared under the same load, where runs taken one command after the other are not.

Usage: bench/interleave.py [--rounds N] [--warm N] COMMAND COMMAND...
Each COMMAND is one shell word list, as in: "build/app/quarnel-scan --no-log -- /var/tmp/tree".
"""
import argparse
import shlex
import statistics
import subprocess
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--warm", type=int, default=2, help="rounds run first and not counted")
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    times = [[] for _ in args.commands]
    for round_ in range(args.warm + args.rounds):
        for i, command in enumerate(args.commands):
            start = time.perf_counter()
            subprocess.run(shlex.split(command), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
            if round_ >= args.warm:
                times[i].append(time.perf_counter() - start)
    first = statistics.median(times[0])
    print("| command | median ms | min ms | x the first |")
    print("|---|---|---|---|")
    for command, t in zip(args.commands, times):
        m = statistics.median(t)
        print(f"| `{command}` | {1000 * m:.1f} | {1000 * min(t):.1f} | {m / first:.2f} |")


if __name__ == "__main__":
    main()
