"""The Python package's side of bench/capi.sh, timed inside the process,
the same work as capi_bench.c:

    capi_bench.py file PUBLIC_KEY FILE RUNS
    capi_bench.py buffers COUNT RUNS

Prints the median seconds of one run."""

import statistics
import sys
import tempfile
import time
from pathlib import Path

import quorvane


def main(argv):
    times = []
    if len(argv) == 5 and argv[1] == "file":
        key = quorvane.PublicKey.from_file(argv[2])
        for _ in range(int(argv[4])):
            t0 = time.perf_counter()
            quorvane.verify_file(argv[3], key)
            times.append(time.perf_counter() - t0)
    elif len(argv) == 4 and argv[1] == "buffers":
        count, runs = int(argv[2]), int(argv[3])
        with tempfile.TemporaryDirectory() as d:
            pk = quorvane.generate(Path(d) / "k.key", Path(d) / "k.pub")
            sk = quorvane.SecretKey.load(Path(d) / "k.key")
        # Buffer i holds the byte i % 256 throughout, as in capi_bench.c.
        buffers = [bytes([i % 256]) * 100 for i in range(count)]
        sigs = [quorvane.sign_bytes(b, sk, "bench") for b in buffers]
        for _ in range(runs):
            t0 = time.perf_counter()
            for b, s in zip(buffers, sigs):
                quorvane.verify_bytes(b, s, pk)
            times.append(time.perf_counter() - t0)
    else:
        sys.exit("usage: capi_bench.py file PUBLIC_KEY FILE RUNS | buffers COUNT RUNS")
    print(f"{statistics.median_low(times):.6f}")


main(sys.argv)
