#!/usr/bin/env bash
# What verifying each signature before it is written costs -S with a key
# file: over 1000 files of 1 KiB and over one file of 1 GiB (goals: at most
# 10% and 1% of the time without it). Each -S is timed (median of ROUNDS,
# default 7, wall and processor time); the two verifications a file adds are
# timed alone (sign_bench's BM_TwoVerifications) and set against it: the
# share of -S's processor time they take, and the ratio of -S's time to the
# time it would take without them, when every processor but one is busy
# elsewhere (processor time over processor time less the verifications).
#
#   bench/verify_cost.sh BUILD_DIR [BEFORE_PROGRAM]
#
# BEFORE_PROGRAM, a build of quorvane from before the verification, is then
# timed in alternation with this one (bench/alternate.py) for a direct ratio.
set -euo pipefail

build=$(realpath "${1:?usage: bench/verify_cost.sh BUILD_DIR [BEFORE_PROGRAM]}")
before=${2:+$(realpath "$2")}
prog=$build/quorvane
rounds=${ROUNDS:-7}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-verify-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$prog" -G -W -p k.pub -s k.key >/dev/null
mkdir small
for i in $(seq 1000); do head -c 1024 /dev/urandom >"small/f$i"; done
head -c 1073741824 /dev/urandom >big
m=""
for i in $(seq 1000); do m+=" -m small/f$i"; done

"$build/bench/sign_bench" --benchmark_filter=BM_TwoVerifications --benchmark_format=json \
  --benchmark_out="$work/two.json" --benchmark_out_format=json >/dev/null
echo "  processors available: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$rounds" "$work/two.json" "$prog -S -s k.key -x small.sig -m big" \
  "$prog -S -s k.key$m" <<'PY'
import json, resource, statistics, subprocess, sys, time

rounds = int(sys.argv[1])
two = [b for b in json.load(open(sys.argv[2]))["benchmarks"] if b["name"] == "BM_TwoVerifications"][0]
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[two.get("time_unit", "ns")]
per_file = two["cpu_time"] * scale

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

for name, files, command in (("1 x 1 GiB (goal 1.01)", 1, sys.argv[3]),
                             ("1000 x 1 KiB (goal 1.10)", 1000, sys.argv[4])):
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)  # page cache
    walls, cpus = [], []
    for _ in range(rounds):
        start, start_cpu = time.perf_counter(), cpu()
        subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
        walls.append(time.perf_counter() - start)
        cpus.append(cpu() - start_cpu)
    wall, used = statistics.median(walls), statistics.median(cpus)
    added = files * per_file
    print(f"  {name:<26} -S {wall * 1e3:8.1f} ms wall {used * 1e3:8.1f} ms cpu; "
          f"verifications {added * 1e3:7.2f} ms cpu ({two['cpu_time']:.1f} {two.get('time_unit', 'ns')}"
          f" a file) = {100 * added / used:5.2f}% of its cpu; "
          f"ratio on one processor {used / (used - added):5.3f}", flush=True)
PY

if [ -n "$before" ]; then
  python3 "$here/alternate.py" "$rounds" "1 x 1 GiB" before "$before -S -s k.key -x b.sig -m big" \
    after "$prog -S -s k.key -x a.sig -m big"
  python3 "$here/alternate.py" "$rounds" "1000 x 1 KiB" before "$before -S -s k.key$m" \
    after "$prog -S -s k.key$m"
fi
