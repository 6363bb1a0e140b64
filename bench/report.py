#!/usr/bin/env python3
"""Prints the results of one Google Benchmark JSON file, each with its ratio
to a reference benchmark of the same file.

    report.py RESULTS.json [REFERENCE]

A result's reference is REFERENCE with the same numeric arguments (so
BM_Scrypt/14 is compared with BM_ScryptOpenSsl/14). Without REFERENCE, or when
no such reference ran, the figure is printed alone. Bytes per second are shown
when the benchmark counts bytes.
"""
import json
import sys

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def split(name):
    """Name and trailing numeric arguments: "BM_X/avx512/14" -> ("BM_X/avx512", "14")."""
    # Suffixes Google Benchmark adds (real_time, iterations:N, ...) are not
    # arguments.
    parts = [p for p in name.split("/") if p not in ("real_time", "process_time", "manual_time")
             and not p.startswith(("iterations:", "repeats:", "min_time:", "threads:"))]
    args = []
    while len(parts) > 1 and parts[-1].replace(":", "").replace("-", "").isdigit():
        args.insert(0, parts.pop())
    return "/".join(parts), "/".join(args)


def seconds(run):
    return run["real_time"] * UNITS[run.get("time_unit", "ns")]


def cpu_seconds(run):
    return run["cpu_time"] * UNITS[run.get("time_unit", "ns")]


def show_time(s):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if s >= scale:
            return f"{s / scale:8.3f} {unit:<2}"
    return f"{s / 1e-9:8.1f} ns"


def main():
    path = sys.argv[1]
    reference = sys.argv[2] if len(sys.argv) > 2 else None
    with open(path) as f:
        runs = [r for r in json.load(f)["benchmarks"] if r.get("run_type", "iteration") == "iteration"]
    refs = {}
    for r in runs:
        name, args = split(r["name"])
        if name == reference:
            refs[args] = r
    for r in runs:
        name, args = split(r["name"])
        label = f"{name}/{args}" if args else name
        line = f"  {label:<40} {show_time(seconds(r))}"
        if "bytes_per_second" in r:
            line += f"  {r['bytes_per_second'] / 2**20:9.1f} MiB/s"
        if "error_message" in r:
            line += f"  ERROR: {r['error_message']}"
        elif name == reference:
            line += "  (reference)"
        elif args in refs:
            # Processor time of the benchmark's thread too: on a busy machine it
            # varies less than wall time.
            line += (f"  ratio {seconds(r) / seconds(refs[args]):.2f}"
                     f"  (cpu {cpu_seconds(r) / cpu_seconds(refs[args]):.2f})")
        else:
            line += f"  (cpu {show_time(cpu_seconds(r)).strip()})"
        print(line)


if __name__ == "__main__":
    main()
