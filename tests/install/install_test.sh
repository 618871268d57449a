#!/bin/sh
# `cmake --install --strip` (what `make install` runs) into a fresh prefix:
# the layout is complete, the binaries are stripped, the manifest lists every
# path installed, and the installed packrat, run from another directory with
# the build tree out of sight, converts with the installed stand-ins. Then
# the uninstall target, given that manifest, leaves the prefix without a file.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
. "$src/tests/install/common.sh"

tmp=$(mktemp -d)
# The install writes the build's install_manifest.txt: the one of a
# `make install` from this tree comes back afterwards.
manifest="$build/install_manifest.txt"
if [ -f "$manifest" ]; then cp -p "$manifest" "$tmp/kept-manifest"; fi
restore() {
  if [ -f "$tmp/kept-manifest" ]; then mv "$tmp/kept-manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$tmp"
}
trap restore EXIT

prefix="$tmp/prefix"
env -u DESTDIR cmake --install "$build" --prefix "$prefix" --strip >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
mv "$manifest" "$tmp/manifest"

for f in bin/packrat bin/lstup share/man/man1/packrat.1.gz share/man/man1/lstup.1.gz \
         share/doc/packrat/README.md share/doc/packrat/copyright share/doc/packrat/changelog.gz \
         share/doc/packrat/examples/LSTUPBAT; do
  [ -f "$prefix/$f" ] || fail "'$f' is not installed"
done
[ ! -x "$prefix/share/doc/packrat/examples/LSTUPBAT" ] || fail "the example LSTUPBAT is executable"
[ -x "$prefix/libexec/packrat/standin" ] || fail "the stand-in is not installed"
names=$(standin_names "$src")
[ -n "$names" ] || fail "no stand-in names in archivers/CMakeLists.txt"
for n in $names; do
  [ "$(readlink "$prefix/libexec/packrat/$n")" = standin ] || fail "stand-in '$n' is not a link to standin"
done
for b in bin/packrat bin/lstup libexec/packrat/standin; do
  sections=$(readelf -SW "$prefix/$b")
  for s in .symtab .debug_info .comment; do
    if echo "$sections" | grep -qF " $s "; then fail "'$b' keeps its $s section"; fi
  done
done
gzip -dc "$prefix/share/man/man1/packrat.1.gz" | cmp -s - "$src/man/packrat.1" \
  || fail "packrat.1.gz is not the page"

# The manifest: every file and link under the prefix, and nothing else.
find "$prefix" ! -type d | sort >"$tmp/found"
sort "$tmp/manifest" >"$tmp/listed"
diff "$tmp/listed" "$tmp/found" >&2 || fail "the manifest and the installed paths differ (above)"

v=$("$prefix/bin/packrat" --version)
[ "$v" = "packrat $(sed -n 's/.*project(packrat VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ] \
  || fail "unexpected version line '$v'"

# A copy to convert with later; the prefix itself is uninstalled now. A file
# of someone else's in a directory of ours stays, and with it the directory.
cp -a "$prefix" "$tmp/moved"
echo mine >"$prefix/share/doc/packrat/NOTES"
env -u DESTDIR cmake -DPACKRAT_MANIFEST="$tmp/manifest" -P "$build/packrat_uninstall.cmake" >"$tmp/uninstall.log" 2>&1 \
  || { cat "$tmp/uninstall.log" >&2; fail "the uninstall failed"; }
left=$(find "$prefix" ! -type d)
[ "$left" = "$prefix/share/doc/packrat/NOTES" ] || fail "the uninstall left or removed: $left"
for d in libexec/packrat share/doc/packrat/examples; do
  [ ! -e "$prefix/$d" ] || fail "the uninstall left the directory '$d'"
done
# Once more, now without the stranger's file: the project's directories go.
rm "$prefix/share/doc/packrat/NOTES"
env -u DESTDIR cmake -DPACKRAT_MANIFEST="$tmp/manifest" -P "$build/packrat_uninstall.cmake" >"$tmp/uninstall.log" 2>&1 \
  || { cat "$tmp/uninstall.log" >&2; fail "a second uninstall failed"; }
[ ! -e "$prefix/share/doc/packrat" ] || fail "a second uninstall left share/doc/packrat"

samples=$(samples_dir "$src")
if [ -z "$samples" ]; then
  echo "sample archives not found; set PACKRAT_SAMPLES_DIR" >&2
  exit 77
fi
mkdir "$tmp/dl"
copy_sample "$samples" t.arc "$tmp/dl/T.ARC"
# Nothing of the copy may point back to the first prefix, which is gone.
(cd "$tmp/dl" && env -u PACKRAT_ARCHIVERS PATH=/usr/bin:/bin "$tmp/moved/bin/packrat" -fpkarc -tzip -d \
  >"$tmp/out" 2>&1) || { cat "$tmp/out" >&2; fail "the installed packrat failed"; }
[ -f "$tmp/dl/T.ZIP" ] || { cat "$tmp/out" >&2; fail "T.ZIP was not made"; }
[ ! -e "$tmp/dl/T.ARC" ] || fail "T.ARC was not erased"
unzip -l "$tmp/dl/T.ZIP" | grep -q 't2.txt' || fail "T.ZIP lacks t2.txt"
echo "ok"
