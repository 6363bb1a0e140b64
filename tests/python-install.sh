#!/bin/sh
# `pip install ./python` with the system's pip and setuptools: the package
# builds from its pyproject without a compiler and, installed, finds the
# library and verifies. There is no package index here, so the build uses the
# installed setuptools (--no-build-isolation) and pip looks for nothing
# (--no-index). Everything happens in a temporary directory: the source
# tree is copied there first, since setuptools builds inside it.
#   python-install.sh SOURCE_DIR LIBRARY PROGRAM
set -eu
src=${1:?usage: python-install.sh SOURCE_DIR LIBRARY PROGRAM}
lib=${2:?} prog=${3:?}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -R "$src/python" "$tmp/src"
rm -rf "$tmp/src/tests"
/usr/bin/python3 -m pip install --quiet --root-user-action=ignore --disable-pip-version-check --no-build-isolation --no-index --no-deps \
  --no-cache-dir --target "$tmp/site" "$tmp/src"
[ -f "$tmp/site/quorvane/__init__.py" ] && [ -f "$tmp/site/quorvane/py.typed" ] || {
  echo "python-install: pip installed no package quorvane" >&2
  exit 1
}
cd "$tmp"
"$prog" -G -W -s k.key -p k.pub >/dev/null
printf 'data\n' >f
"$prog" -S -s k.key -m f -t "signed by the program" >/dev/null
out=$(env -u PYTHONPATH PYTHONPATH="$tmp/site" QUORVANE_LIBRARY="$lib" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -c 'import quorvane; print(quorvane.verify_file("f", quorvane.PublicKey.from_file("k.pub")).trusted_comment)')
[ "$out" = "signed by the program" ] || { echo "python-install: the installed package said: $out" >&2; exit 1; }
echo "python-install: pip installed the package, and it verifies"
