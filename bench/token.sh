#!/usr/bin/env bash
# One -S over 1000 files of 1 KiB with a key on a SoftHSM 2 token against the
# same with a key file (the reference). The goal is a ratio of at most 2:
# the token signs twice per file through the PKCS#11 helper, in one session
# with one login. Runs alternate (bench/alternate.py).
#
#   bench/token.sh PROGRAM        (quorvane-pkcs11 must be beside PROGRAM)
#
# ROUNDS (default 7) sets the rounds. The token lives in a temporary
# directory under $TMPDIR or /tmp, through SOFTHSM2_CONF.
set -euo pipefail

prog=$(realpath "${1:?usage: bench/token.sh PROGRAM}")
rounds=${ROUNDS:-7}
here=$(cd "$(dirname "$0")" && pwd)
module=/usr/lib/softhsm/libsofthsm2.so
if [ ! -r "$module" ] || ! command -v softhsm2-util >/dev/null; then
  echo "  (skipped: needs SoftHSM 2, Debian's softhsm2)"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-token-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >softhsm2.conf
export SOFTHSM2_CONF=$work/softhsm2.conf
softhsm2-util --init-token --free --label bench --pin 1234 --so-pin 5678 >/dev/null
uri="pkcs11:token=bench;object=quorvane?module-path=$module&pin-value=1234"
"$prog" -G -s "$uri" -p token.pub >/dev/null
"$prog" -G -W -s k.key -p k.pub >/dev/null

mkdir small
for i in $(seq 1000); do head -c 1024 /dev/urandom >"small/f$i"; done
m=""
for i in $(seq 1000); do m+=" -m small/f$i"; done

echo "  processors available: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/alternate.py" "$rounds" "1000 x 1 KiB" "key file" "$prog -S -s k.key$m" \
  token "$prog -S -s '$uri'$m"
