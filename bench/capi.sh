#!/usr/bin/env bash
# The C interface and the Python package against the program, each with its
# ratio to its reference:
#   - verify_file of a 1 GiB file in the page cache, from C and from Python
#     (median of the call inside the process), against the wall time of
#     quorvane -V on the same file (median, hyperfine) (goal: at most 1.05);
#   - verify_bytes over 1,000 signed 100-byte buffers from Python against the
#     same from C (median of the loop inside the process) (goal: at most 2).
#
#   bench/capi.sh BUILD_DIR     (BUILD_DIR/quorvane, libquorvane.so.0, bench/capi_bench)
#
# The Python side is the system's /usr/bin/python3 with the package from the
# source tree and the library of BUILD_DIR.
set -euo pipefail

build=$(cd "${1:?usage: bench/capi.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
prog=$build/quorvane
cbench=$build/bench/capi_bench
python=/usr/bin/python3
export QUORVANE_LIBRARY=$build/libquorvane.so.0 PYTHONPATH=$here/../python PYTHONDONTWRITEBYTECODE=1
for f in "$prog" "$cbench" "$QUORVANE_LIBRARY" "$python"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "bench/capi.sh: $f is missing" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "bench/capi.sh: hyperfine is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-capi-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$prog" -G -W -p k.pub -s k.key >/dev/null
head -c 1G /dev/urandom >big
"$prog" -S -s k.key -m big >/dev/null
"$prog" -V -q -m big -p k.pub  # in the page cache from here on

runs=7
hyperfine -N --style none --runs "$runs" --warmup 1 --export-json h.json \
  "$prog -V -q -m big -p k.pub" >/dev/null
program=$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' h.json)
c=$("$cbench" file k.pub big "$runs")
py=$("$python" "$here/capi_bench.py" file k.pub big "$runs")
c_small=$("$cbench" buffers 1000 "$runs")
py_small=$("$python" "$here/capi_bench.py" buffers 1000 "$runs")

"$python" - "$program" "$c" "$py" "$c_small" "$py_small" <<'PY'
import sys
program, c, py, c_small, py_small = map(float, sys.argv[1:])
def row(name, t, ref, goal):
    ratio = t / ref
    print(f"  {name:<52} {t * 1e3:10.1f} ms   ratio {ratio:5.3f}  (goal <= {goal}: {'ok' if ratio <= goal else 'MISSED'})")
print(f"  {'quorvane -V, 1 GiB (reference)':<52} {program * 1e3:10.1f} ms")
row("C quorvane_verify_file, 1 GiB", c, program, 1.05)
row("Python verify_file, 1 GiB", py, program, 1.05)
print(f"  {'C verify_buffer x 1000, 100 bytes (reference)':<52} {c_small * 1e3:10.1f} ms")
row("Python verify_bytes x 1000, 100 bytes", py_small, c_small, 2)
PY
