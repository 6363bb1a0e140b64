#!/usr/bin/env bash
# One -S over many files against b2sum over the same files in one process:
# 1, 2 and 8 files of 128 MiB and 1000 files of 1 KiB, in the page cache.
# The goal for 8 files on 2 processors is a ratio of at most 0.6. Runs
# alternate with b2sum's (bench/alternate.py): median and range of the
# ratios, and the processors this process may use.
#
#   bench/many_files.sh PROGRAM [BEFORE_PROGRAM]
#
# BEFORE_PROGRAM, another build of quorvane, is timed in the same rounds,
# for a table of before and after. ROUNDS (default 7) sets the rounds. The
# files (about 1 GiB) live in a temporary directory under $TMPDIR or /tmp.
set -euo pipefail

prog=$(realpath "${1:?usage: bench/many_files.sh PROGRAM [BEFORE_PROGRAM]}")
before=${2:+$(realpath "$2")}
rounds=${ROUNDS:-7}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-many-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$prog" -G -W -p k.pub -s k.key >/dev/null

for i in 1 2 3 4 5 6 7 8; do head -c 134217728 /dev/urandom >"big$i"; done
mkdir small
for i in $(seq 1000); do head -c 1024 /dev/urandom >"small/f$i"; done

echo "  processors available: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# compare NAME FILES...: b2sum, quorvane -S (and the build before) on FILES.
compare() {
  local name=$1
  shift
  local m="" f
  for f in "$@"; do m+=" -m $f"; done
  local args=("$rounds" "$name" b2sum "b2sum $*" -S "$prog -S -s k.key$m")
  [ -n "$before" ] && args+=(before "$before -S -s k.key$m")
  python3 "$here/alternate.py" "${args[@]}"
}
compare "1 x 128 MiB" big1
compare "2 x 128 MiB" big1 big2
compare "8 x 128 MiB (goal 0.6)" big1 big2 big3 big4 big5 big6 big7 big8
compare "1000 x 1 KiB" small/f*
