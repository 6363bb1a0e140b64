#!/usr/bin/env bash
# Command-level figures of quorvane -S and -V, each with its ratio to its
# reference:
#   - wall time of -S and -V on a 1 GiB file in the page cache against b2sum
#     on the same file (goal: at most 1.1);
#   - wall time of -V on a 100-byte file against b2sum (goal: at most 1.5);
#   - wall time of -V -o on the 1 GiB file against b2sum and, with
#     BENCH_BEFORE set to another build's program, against its -V -o
#     (goal: at most 1.1);
#   - peak resident memory of -S and -V (with and without -o) on a 4 GiB file
#     against 16 MiB (goal: below 1).
#
#   bench/commands.sh BUILD_DIR        (the program is BUILD_DIR/quorvane)
#
# Needs hyperfine, b2sum and GNU time. The files live in a temporary
# directory ($TMPDIR or /tmp) that is removed at the end; the 1 GiB file is
# real data, the 4 GiB one is sparse, and -V -o spools a copy of it, so the
# directory's file system needs about 5 GiB free.
set -euo pipefail

build=${1:?usage: bench/commands.sh BUILD_DIR}
prog=$(cd "$build" && pwd)/quorvane
[ -x "$prog" ] || { echo "bench/commands.sh: no program at $prog" >&2; exit 1; }
for tool in hyperfine b2sum /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "bench/commands.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$prog" -G -W -p k.pub -s k.key >/dev/null

# mean_ratio NAME REFERENCE_COMMAND COMMAND RUNS WARMUP: runs both side by
# side and prints the command's mean wall time and its ratio to the reference.
mean_ratio() {
  local name=$1 ref=$2 cmd=$3 runs=$4 warmup=$5
  hyperfine -N --style none --runs "$runs" --warmup "$warmup" \
    --export-json "$work/h.json" "$ref" "$cmd" >/dev/null 2>"$work/h.err" || {
    cat "$work/h.err" >&2
    return 1
  }
  python3 - "$work/h.json" "$name" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ref, cmd = results[0], results[1]
def show(s):
    return f"{s * 1e3:9.2f} ms" if s < 1 else f"{s:9.3f} s "
def cpu(r):
    return r["user"] + r["system"]
# Processor time is printed too: on a busy machine it varies less than wall time.
print(f"  {sys.argv[2]:<16} {show(cmd['mean'])}   b2sum {show(ref['mean'])}   "
      f"ratio {cmd['mean'] / ref['mean']:5.2f}   (processor time ratio {cpu(cmd) / cpu(ref):5.2f})")
EOF
}

# peak_rss NAME COMMAND...: peak resident set of one run, against 16 MiB.
peak_rss() {
  local name=$1
  shift
  local kib
  kib=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)
  awk -v n="$name" -v k="$kib" \
    'BEGIN { printf "  %-16s %9.1f MiB   limit 16 MiB   ratio %5.2f\n", n, k / 1024, k / 16384 }'
}

head -c 1073741824 /dev/urandom >big.bin
"$prog" -S -s k.key -m big.bin
head -c 100 /dev/urandom >small.bin
"$prog" -S -s k.key -m small.bin

echo "  wall time, reference b2sum on the same file (goal: ratio <= 1.1 for 1 GiB, <= 1.5 for 100 B)"
mean_ratio "-S, 1 GiB" "b2sum big.bin" "$prog -S -s k.key -m big.bin" 5 1
mean_ratio "-V, 1 GiB" "b2sum big.bin" "$prog -V -q -p k.pub -m big.bin" 5 1
mean_ratio "-V, 100 bytes" "b2sum small.bin" "$prog -V -q -p k.pub -m small.bin" 300 20
# -V -o keeps a copy of the file in $TMPDIR and checks every block of it as
# it writes it out; with BENCH_BEFORE (another build's program) set, against
# that program's -V -o too, the two run in turn (goal: ratio <= 1.1).
mean_ratio "-V -o, 1 GiB" "b2sum big.bin" "$prog -V -q -o -p k.pub -m big.bin" 5 1
if [ -n "${BENCH_BEFORE:-}" ]; then
  python3 - "$BENCH_BEFORE" "$prog" <<'EOF'
import statistics, subprocess, sys, time
before, after = sys.argv[1], sys.argv[2]
times = {before: [], after: []}
# In turn, so that a busy spell of the machine falls on both.
for _ in range(11):
    for prog in (before, after):
        start = time.perf_counter()
        subprocess.run([prog, "-V", "-q", "-o", "-p", "k.pub", "-m", "big.bin"],
                       stdout=subprocess.DEVNULL, check=True)
        times[prog].append(time.perf_counter() - start)
b, a = statistics.median(times[before]), statistics.median(times[after])
print(f"  {'-V -o, 1 GiB':<16} {a:9.3f} s    before {b:9.3f} s   ratio {a / b:5.2f}   (medians of 11, in turn)")
EOF
fi
rm -f big.bin big.bin.quorvan

truncate -s 4G huge.bin
"$prog" -S -s k.key -m huge.bin
echo "  peak resident memory on a 4 GiB file (goal: ratio < 1)"
peak_rss "-S" "$prog" -S -s k.key -m huge.bin
peak_rss "-V" "$prog" -V -q -p k.pub -m huge.bin
peak_rss "-V -o" "$prog" -V -q -o -p k.pub -m huge.bin
