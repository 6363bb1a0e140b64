#!/bin/sh
# Installs the build into a temporary DESTDIR and checks it as a user and a
# library consumer would: the program signs and names its version; programs
# built against the installed package verify, through find_package (shared
# library without looking for its dependencies, static library with them) and
# through pkg-config as C++23; the manual page renders and the completions load.
# Usage: run.sh BUILD_DIR SOURCE_DIR VERSION
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr/local
fail() { echo "$*"; exit 1; }

# Stripped, as `make install` installs it; the debug information stays in the build tree.
DESTDIR=$tmp cmake --install "$build" --prefix /usr/local --strip >/dev/null
bin=$prefix/bin/quorvane
test -x "$bin"
for f in "$bin" "$prefix"/lib/libquorvane.so.*.*; do
  case $(readelf -SW "$f") in *" .debug_"* | *" .symtab "*) fail "$f is not stripped" ;; esac
done
readelf -SW "$build/quorvane" | grep -q ' \.debug_info ' || fail "the build tree's program lost its debug information"

mkdir -p "$tmp/home" "$tmp/work"
cd "$tmp/work"
out=$(HOME=$tmp/home "$bin" -v)
case $out in "quorvane v$version on "*) ;; *) fail "quorvane -v said: $out" ;; esac
HOME=$tmp/home "$bin" -G -W -s key -p key.pub >/dev/null
printf 'release contents\n' >file
HOME=$tmp/home "$bin" -S -s key -m file -t "consumer check"

verifies() {
  out=$("$@" key.pub file file.quorvan) || fail "$1 failed: $out"
  [ "$out" = "verified: consumer check" ] || fail "$1 said: $out"
}
needed() { readelf -dW "$1" | grep -q "NEEDED.*\[$2"; }

# The shared library through find_package, with libsodium and OpenSSL hidden
# from CMake: the package must not look for them. Built as C++23.
no_deps="-DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON"
# shellcheck disable=SC2086
cmake -S "$src/tests/consumer" -B "$tmp/shared" -DCMAKE_PREFIX_PATH="$prefix" $no_deps \
  -DCMAKE_CXX_STANDARD=23 -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/shared" >/dev/null
needed "$tmp/shared/verify_file" libquorvane.so.0 || fail "the shared consumer does not load libquorvane"
verifies "$tmp/shared/verify_file"
# A signature made through the library verifies with the program, and the
# default trusted comment names the file.
"$tmp/shared/sign_file" key file >lib.quorvan || fail "sign_file failed"
out=$("$bin" -V -p key.pub -m file -x lib.quorvan) || fail "quorvane -V refused the library's signature: $out"
case $out in *"timestamp:"*"	filename:file") ;; *) fail "quorvane -V said: $out" ;; esac
"$tmp/shared/sign_file" key.pub file 2>"$tmp/sign.err" && fail "sign_file signed with a public key"
grep -q "^quorvane: invalid private key" "$tmp/sign.err" || fail "sign_file said: $(cat "$tmp/sign.err")"
printf 'tampered\n' >>file
if "$tmp/shared/verify_file" key.pub file file.quorvan 2>/dev/null; then
  fail "find_package consumer accepted a tampered file"
fi
printf 'release contents\n' >file
# A legacy signature (over the file itself, as older signers made them)
# verifies as it does with quorvane -V.
fixture=$src/tests/consumer
out=$("$tmp/shared/verify_file" "$fixture/legacy.pub" "$fixture/legacy.txt" "$fixture/legacy.txt.quorvan")
[ "$out" = "verified: legacy signature" ] || fail "find_package consumer said: $out"
"$bin" -V -q -p "$fixture/legacy.pub" -m "$fixture/legacy.txt" -x "$fixture/legacy.txt.quorvan"

# The static library needs them, and says so when they cannot be found.
# shellcheck disable=SC2086
if cmake -S "$src/tests/consumer" -B "$tmp/static-nodeps" -DCMAKE_PREFIX_PATH="$prefix" $no_deps \
  -DCONSUMER_LINK=static >"$tmp/static-nodeps.log" 2>&1; then
  fail "the static library was found without libsodium and OpenSSL"
fi
grep -q "libsodium-dev" "$tmp/static-nodeps.log" || fail "$(cat "$tmp/static-nodeps.log")"
cmake -S "$src/tests/consumer" -B "$tmp/static" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCONSUMER_LINK=static -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/static" >/dev/null
! needed "$tmp/static/verify_file" libquorvane || fail "the static consumer loads libquorvane"
needed "$tmp/static/verify_file" libsodium || fail "the static consumer does not load libsodium"
verifies "$tmp/static/verify_file"

# pkg-config, one compile line, C++23; the run path finds the library in the
# prefix. Only a static link names libsodium and libcrypto. The .pc file names
# the prefix itself, the one given when installing; the staging directory is
# the sysroot.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$tmp
grep -qx 'prefix=/usr/local' "$prefix/lib/pkgconfig/quorvane.pc" || fail "quorvane.pc: $(head -1 "$prefix/lib/pkgconfig/quorvane.pc")"
DESTDIR=$tmp/opt cmake --install "$build" --prefix /opt/quorvane >/dev/null
grep -qx 'prefix=/opt/quorvane' "$tmp/opt/opt/quorvane/lib/pkgconfig/quorvane.pc" ||
  fail "installed with --prefix /opt/quorvane, quorvane.pc says $(head -1 "$tmp/opt/opt/quorvane/lib/pkgconfig/quorvane.pc")"
case " $(pkg-config --cflags quorvane) " in *" -I$prefix/include "*) ;; *) fail "pkg-config --cflags: $(pkg-config --cflags quorvane)" ;; esac
[ "$(pkg-config --modversion quorvane)" = "$version" ] || fail "pkg-config version $(pkg-config --modversion quorvane)"
case " $(pkg-config --libs quorvane) " in *" -lsodium "* | *" -lcrypto "*) fail "overlinking: $(pkg-config --libs quorvane)" ;; esac
case " $(pkg-config --static --libs quorvane) " in *" -lsodium "*" -lcrypto "* | *" -lcrypto "*" -lsodium "*) ;;
  *) fail "static link flags lack libsodium or libcrypto: $(pkg-config --static --libs quorvane)" ;;
esac
# shellcheck disable=SC2046
c++ -std=c++23 -DQUORVANE_CONSUMER_AFTER_CXX20 -o "$tmp/verify_pc" "$src/tests/consumer/verify_file.cpp" \
  $(pkg-config --cflags --libs quorvane) -Wl,-rpath,"$prefix/lib"
verifies "$tmp/verify_pc"

# The C interface from C99 through pkg-config, with every warning an error.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$tmp/verify_c" "$src/tests/consumer/verify_file.c" \
  $(pkg-config --cflags --libs quorvane) -Wl,-rpath,"$prefix/lib"
out=$("$tmp/verify_c" key.pub file) || fail "the C consumer failed: $out"
[ "$out" = "verified: consumer check" ] || fail "the C consumer said: $out"

# Every public header compiles on its own; the generated one carries the version.
# Under C++17 each stops at once with one clear message and no other error.
for h in "$prefix"/include/quorvane/*.hpp; do
  printf '#include <quorvane/%s>\n' "$(basename "$h")" | c++ -std=c++20 -fsyntax-only -I"$prefix/include" -x c++ -
  if printf '#include <quorvane/%s>\n' "$(basename "$h")" |
    c++ -std=c++17 -fsyntax-only -I"$prefix/include" -x c++ - >"$tmp/cxx17.log" 2>&1; then
    fail "$(basename "$h") compiles as C++17"
  fi
  grep -q 'error: .*"quorvane needs C++20"' "$tmp/cxx17.log" || fail "C++17: $(cat "$tmp/cxx17.log")"
  # The #error and the missing header that ends the compilation there.
  [ "$(grep -cE ': (fatal )?error: ' "$tmp/cxx17.log")" = 2 ] ||
    fail "C++17 goes on past the first error: $(cat "$tmp/cxx17.log")"
done

# The library example of the package (docs/library) builds against the install and runs.
# shellcheck disable=SC2046
c++ -std=c++20 -o "$tmp/example" "$src/docs/library/example.cpp" $(pkg-config --cflags --libs quorvane) \
  -Wl,-rpath,"$prefix/lib"
[ "$("$tmp/example" | tail -n 1)" = "verified: release 1.0" ] || fail "the library example failed"

grep -q "\"v$version\"" "$prefix/include/quorvane/version.hpp" || fail "installed version.hpp lacks v$version"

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

# The manual page names the version and renders without warnings, the completions load.
man1=$prefix/share/man/man1/quorvane.1
grep -q "^\.TH .*\"quorvane v$version\"" "$man1" || fail "the manual page does not name v$version"
man -l "$man1" >/dev/null 2>&1 || mandoc "$man1" >/dev/null
mandoc -Tlint -W warning "$man1"
bash -c ". '$prefix/share/bash-completion/completions/quorvane' && complete -p quorvane" >/dev/null
if command -v zsh >/dev/null; then
  zsh -fc "fpath=('$prefix/share/zsh/site-functions' \$fpath); autoload -Uz compinit; compinit -u -d '$tmp/zcompdump'; autoload -Uz +X _quorvane"
fi
echo "install and consumer checks passed"
