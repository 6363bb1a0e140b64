#!/usr/bin/env bash
# The Windows build under wine against the Linux build on the same machine
# and files, runs alternated (bench/alternate.py): a process that does
# nothing (-v: what wine adds to every start), -V of 1 GiB in the page cache
# (goal: at most 1.1) and a key unlock, -R of a key made by -G (goal: at
# most 1.2). Each figure is the Windows build's time over the Linux build's.
#
#   bench/windows/commands.sh WINDOWS_BUILD LINUX_PROGRAM
#
# Run it inside one wine session (scripts/wine-run PREFIX --session ...,
# as bench/windows/run does): every wine process then joins one persistent
# wineserver, as a program on Windows finds the system's services running.
# Without it each process starts a server and wine's services anew (~2 s).
# ROUNDS (default 5) and UNLOCK_ROUNDS (default 3) set the rounds.
set -euo pipefail

win=$(cd "${1:?usage: bench/windows/commands.sh WINDOWS_BUILD LINUX_PROGRAM}" && pwd)/quorvane.exe
linux=$(realpath "${2:?usage: bench/windows/commands.sh WINDOWS_BUILD LINUX_PROGRAM}")
here=$(cd "$(dirname "$0")" && pwd)
alternate() { python3 "$here/../alternate.py" "$@"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wine-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 1073741824 /dev/urandom >big.bin
"$linux" -G -W -p k.pub -s k.key >/dev/null
"$linux" -S -s k.key -m big.bin
printf 'pw\npw\n' | "$linux" -G -p e.pub -s e.key >/dev/null

echo "  wineserver: $(pgrep -c -x wineserver64 || pgrep -c wineserver || true) running (persistent session)"
echo "  processors available: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
alternate "${ROUNDS:-5}" "-v (start and exit)" Linux "$linux -v" wine "wine $win -v"
alternate "${ROUNDS:-5}" "-V, 1 GiB (goal 1.1)" Linux "$linux -V -q -p k.pub -m big.bin" \
  wine "wine $win -V -q -p k.pub -m big.bin"
alternate "${UNLOCK_ROUNDS:-3}" "unlock, -R (goal 1.2)" Linux "printf 'pw\n' | $linux -R -f -s e.key -p r.pub" \
  wine "printf 'pw\n' | wine $win -R -f -s e.key -p r.pub"
