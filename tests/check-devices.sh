#!/bin/sh
# The device nodes the test suite opens, with their kind, permission bits,
# owner and device numbers. The suite records them before its first test and
# compares after its last, so a test that changes one fails the run.
#
#   check-devices.sh record FILE     write the current state to FILE
#   check-devices.sh compare FILE    fail, showing the difference, if it changed
set -eu

devices="/dev/full /dev/null /dev/zero /dev/random /dev/urandom /dev/tty /dev/ptmx
/dev/stdin /dev/stdout /dev/stderr /dev/fd"

state() {
  for d in $devices; do
    if [ -L "$d" ]; then
      printf '%s symbolic link to %s\n' "$d" "$(readlink "$d")"
    elif [ -e "$d" ]; then
      stat -c '%n %F %a %u:%g %t:%T' "$d"
    else
      printf '%s missing\n' "$d"
    fi
  done
}

case "${1:-}" in
  record)
    state >"$2"
    ;;
  compare)
    now="$2.now"
    state >"$now"
    if ! cmp -s "$2" "$now"; then
      echo "device nodes changed during the test run:" >&2
      diff "$2" "$now" >&2 || true
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 record|compare FILE" >&2
    exit 2
    ;;
esac
