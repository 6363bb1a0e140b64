#!/bin/sh
# Installs the build into a temporary DESTDIR and checks it as a user and a
# library consumer would: the program signs, a program built against the
# installed package through find_package (and one through pkg-config)
# verifies, the manual page renders and the completions load.
# Usage: run.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr/local

DESTDIR=$tmp cmake --install "$build" --prefix /usr/local >/dev/null
bin=$prefix/bin/quorvane
test -x "$bin"

mkdir -p "$tmp/home" "$tmp/work"
cd "$tmp/work"
HOME=$tmp/home "$bin" -G -W -s key -p key.pub >/dev/null
printf 'release contents\n' >file
HOME=$tmp/home "$bin" -S -s key -m file -t "consumer check"

# find_package, the exported target and its dependencies.
cmake -S "$src/tests/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/consumer" >/dev/null
out=$("$tmp/consumer/verify_file" key.pub file file.quorvan)
[ "$out" = "verified: consumer check" ] || { echo "find_package consumer said: $out"; exit 1; }
printf 'tampered\n' >>file
if "$tmp/consumer/verify_file" key.pub file file.quorvan 2>/dev/null; then
  echo "find_package consumer accepted a tampered file"; exit 1
fi
printf 'release contents\n' >file
# A legacy signature (over the file itself, as older signers made them)
# verifies as it does with quorvane -V.
fixture=$src/tests/consumer
out=$("$tmp/consumer/verify_file" "$fixture/legacy.pub" "$fixture/legacy.txt" "$fixture/legacy.txt.quorvan")
[ "$out" = "verified: legacy signature" ] || { echo "find_package consumer said: $out"; exit 1; }
"$bin" -V -q -p "$fixture/legacy.pub" -m "$fixture/legacy.txt" -x "$fixture/legacy.txt.quorvan"

# pkg-config, one compile line.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++20 -o "$tmp/verify_pc" "$src/tests/consumer/verify_file.cpp" $(pkg-config --cflags --libs quorvane)
out=$(LD_LIBRARY_PATH=$prefix/lib "$tmp/verify_pc" key.pub file file.quorvan)
[ "$out" = "verified: consumer check" ] || { echo "pkg-config consumer said: $out"; exit 1; }

# Every public header compiles on its own.
for h in "$prefix"/include/quorvane/*.hpp; do
  printf '#include <quorvane/%s>\n' "$(basename "$h")" | c++ -std=c++20 -fsyntax-only -I"$prefix/include" -x c++ -
done

# A yes-or-no answer cannot be dropped unread: each call compiles when its
# result is cast away on purpose, and fails when it is simply ignored.
nodiscard() {
  code="#include <quorvane/quorvane.hpp>
void f(quorvane::Reader& r, const quorvane::PublicKey& k, quorvane::Status s, quorvane::Result<int> i) {
  (void)r; (void)k; (void)s; (void)i; $1; }"
  printf '%s\n' "$code" | c++ -std=c++20 -fsyntax-only -Werror -I"$prefix/include" -x c++ - 2>/dev/null
}
for call in 'quorvane::IsEncrypted("")' 'quorvane::Verify(k, {}, "")' 'r.Verify(k, "")' \
            's.ok()' 'i.ok()' 'static_cast<bool>(s)'; do
  nodiscard "(void)$call" || { echo "does not compile even when cast away: $call"; exit 1; }
  if nodiscard "$call"; then echo "result may be ignored: $call"; exit 1; fi
done

# The manual page renders without warnings, the completions load.
man -l "$prefix/share/man/man1/quorvane.1" >/dev/null 2>&1 || mandoc "$prefix/share/man/man1/quorvane.1" >/dev/null
mandoc -Tlint -W warning "$prefix/share/man/man1/quorvane.1"
bash -c ". '$prefix/share/bash-completion/completions/quorvane' && complete -p quorvane" >/dev/null
if command -v zsh >/dev/null; then
  zsh -fc "fpath=('$prefix/share/zsh/site-functions' \$fpath); autoload -Uz compinit; compinit -u -d '$tmp/zcompdump'; autoload -Uz +X _quorvane"
fi
echo "install and consumer checks passed"
