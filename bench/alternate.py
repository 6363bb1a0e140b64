#!/usr/bin/env python3
"""Times commands in alternation and prints each one's ratio to the first.

    alternate.py ROUNDS NAME REFERENCE_LABEL REFERENCE_COMMAND [LABEL COMMAND]...

Each round runs every command once, in an order that rotates from round to
round, so that a machine whose load drifts weighs on all of them alike. A
command's ratio is taken per round, against the reference's run of the same
round; the median and the range of those ratios are printed, with the
median wall time of each command. Commands are run through /bin/sh with
their output thrown away; one that fails stops the measurement.
"""
import statistics
import subprocess
import sys
import time


def run(command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def show(s):
    return f"{s * 1e3:8.1f} ms" if s < 1 else f"{s:8.3f} s "


def main():
    rounds = int(sys.argv[1])
    name = sys.argv[2]
    pairs = list(zip(sys.argv[3::2], sys.argv[4::2]))
    times = [[] for _ in pairs]
    run(pairs[0][1])  # warm-up: the files into the page cache
    for r in range(rounds):
        order = list(range(len(pairs)))
        order = order[r % len(order):] + order[:r % len(order)]
        for i in order:
            times[i].append(run(pairs[i][1]))
    ref = times[0]
    parts = [f"{pairs[0][0]} {show(statistics.median(ref))}"]
    for (label, _), t in list(zip(pairs, times))[1:]:
        ratios = [a / b for a, b in zip(t, ref)]
        parts.append(f"{label} {show(statistics.median(t))} ratio {statistics.median(ratios):5.2f}"
                     f" ({min(ratios):.2f}-{max(ratios):.2f})")
    print(f"  {name:<22} " + "   ".join(parts), flush=True)


if __name__ == "__main__":
    main()
