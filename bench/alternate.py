#!/usr/bin/env python3
"""Times commands in alternation and prints each one's ratio to the first.

    alternate.py ROUNDS NAME REFERENCE_LABEL REFERENCE_COMMAND [LABEL COMMAND]...

Each round runs every command once, in an order that rotates from round to
round, so that a machine whose load drifts weighs on all of them alike. A
command's ratio is taken per round, against the reference's run of the same
round; the median and the range of those ratios are printed, with the
median wall time of each command, and the median ratio of processor time
(user and system, of the command and the children it waits for), which
varies less than wall time on a busy machine. Commands are run through /bin/sh with
their output thrown away; one that fails stops the measurement.
"""
import resource
import statistics
import subprocess
import sys
import time


def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run(command):
    """Wall time and processor time of one run."""
    start, start_cpu = time.perf_counter(), cpu()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start, cpu() - start_cpu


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
    parts = [f"{pairs[0][0]} {show(statistics.median(w for w, _ in ref))}"]
    for (label, _), t in list(zip(pairs, times))[1:]:
        ratios = [a[0] / b[0] for a, b in zip(t, ref)]
        cpu_ratios = [a[1] / b[1] for a, b in zip(t, ref) if b[1] > 0]
        cpu_text = f"{statistics.median(cpu_ratios):.2f}" if cpu_ratios else "-"
        parts.append(f"{label} {show(statistics.median(w for w, _ in t))} ratio "
                     f"{statistics.median(ratios):5.2f} ({min(ratios):.2f}-{max(ratios):.2f}, "
                     f"cpu {cpu_text})")
    print(f"  {name:<22} " + "   ".join(parts), flush=True)


if __name__ == "__main__":
    main()
