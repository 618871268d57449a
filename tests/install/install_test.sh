#!/bin/sh
# `cmake --install` into a fresh prefix: the layout is complete, and the
# installed packrat, run from another directory with the build tree out of
# sight, converts with the installed stand-ins.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
. "$src/tests/install/common.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
env -u DESTDIR cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }

for f in bin/packrat bin/lstup share/man/man1/packrat.1 share/man/man1/lstup.1 \
         share/doc/packrat/README.md share/doc/packrat/LSTUPBAT; do
  [ -f "$prefix/$f" ] || fail "'$f' is not installed"
done
[ -x "$prefix/share/doc/packrat/LSTUPBAT" ] || fail "LSTUPBAT is not executable"
names=$(standin_names "$src")
[ -n "$names" ] || fail "no stand-in names in archivers/CMakeLists.txt"
for n in $names; do
  [ -x "$prefix/libexec/packrat/$n" ] || fail "stand-in '$n' is not installed"
done

v=$("$prefix/bin/packrat" --version)
[ "$v" = "packrat $(sed -n 's/.*project(packrat VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ] \
  || fail "unexpected version line '$v'"

samples=$(samples_dir "$src")
if [ -z "$samples" ]; then
  echo "sample archives not found; set PACKRAT_SAMPLES_DIR" >&2
  exit 77
fi
mkdir "$tmp/dl"
copy_sample "$samples" t.arc "$tmp/dl/T.ARC"
# A copy of the prefix elsewhere: nothing may point back to the first one.
mv "$prefix" "$tmp/moved"
(cd "$tmp/dl" && env -u PACKRAT_ARCHIVERS PATH=/usr/bin:/bin "$tmp/moved/bin/packrat" -fpkarc -tzip -d \
  >"$tmp/out" 2>&1) || { cat "$tmp/out" >&2; fail "the installed packrat failed"; }
[ -f "$tmp/dl/T.ZIP" ] || { cat "$tmp/out" >&2; fail "T.ZIP was not made"; }
[ ! -e "$tmp/dl/T.ARC" ] || fail "T.ARC was not erased"
unzip -l "$tmp/dl/T.ZIP" | grep -q 't2.txt' || fail "T.ZIP lacks t2.txt"
echo "ok"
