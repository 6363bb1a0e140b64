#!/usr/bin/env bash
# -V of a whole release in one call: 30 files of 8 MiB, in the page cache,
# against 30 separate -V runs over the same files (goal: at most 0.5) and
# against b2sum over them in one process (goal: at most 0.6), all on two
# processors (taskset). Then what a trusted keys file of 1,000 keys costs a
# -V of one small file, against -V with the one public key (goal: under
# 1 ms more). Runs alternate (bench/alternate.py).
#
#   bench/verify_many.sh PROGRAM
#
# ROUNDS (default 11) sets the rounds. The files (240 MiB) live in a
# temporary directory under $TMPDIR or /tmp.
set -euo pipefail

prog=$(realpath "${1:?usage: bench/verify_many.sh PROGRAM}")
rounds=${ROUNDS:-11}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-verify-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$prog" -G -W -p k.pub -s k.key >/dev/null

# The first two processors this process may use.
cpus=$(python3 -c 'import os; print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2]))')
pin="taskset -c $cpus"

m="" names=""
for i in $(seq -w 1 30); do
  head -c 8388608 /dev/urandom >"app-$i.tar"
  m+=" -m app-$i.tar"
  names+=" app-$i.tar"
done
"$prog" -S -s k.key $m
printf '%s\n' "main $(tail -n 1 k.pub)" >keys
"$prog" -V -q -k keys $m

echo "  processors: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $cpus of $(nproc) (taskset); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
separate="for f in$names; do $pin $prog -V -q -p k.pub -m \$f || exit 1; done"
python3 "$here/alternate.py" "$rounds" "30 x 8 MiB (goal 0.5)" \
  "30 separate -V" "$separate" \
  "one -V" "$pin $prog -V -q -p k.pub$m" \
  "one -V -k" "$pin $prog -V -q -k keys$m"
python3 "$here/alternate.py" "$rounds" "30 x 8 MiB (goal 0.6)" \
  b2sum "$pin b2sum$names" \
  "one -V" "$pin $prog -V -q -p k.pub$m" \
  "one -V -k" "$pin $prog -V -q -k keys$m"

# 1,000 keys, the signing key last: the file is read, parsed and searched whole.
python3 - "$(tail -n 1 k.pub)" >keys1000 <<'PY'
import base64, os, sys
for i in range(999):
    blob = b"Ed" + os.urandom(8) + os.urandom(32)
    print(f"key-{i:04d} {base64.b64encode(blob).decode()} valid-after=2020-01-01")
print(f"main {sys.argv[1]}")
PY
head -c 1024 /dev/urandom >small
"$prog" -S -s k.key -m small
"$prog" -V -q -k keys1000 -m small
python3 "$here/alternate.py" "$((rounds * 20))" "1 KiB, 1,000 keys" \
  "-V -p" "$pin $prog -V -q -p k.pub -m small" \
  "-V -k" "$pin $prog -V -q -k keys1000 -m small"
