#!/bin/sh
# The Debian package end to end, on this machine: `make deb`, lintian without
# an error or a warning, install it with apt from the file, convert the
# sample archives with the installed packrat, update a small download list
# with the installed lstup and the example LSTUPBAT, and purge the package
# again. Needs root (CI runs as root) and the back-ends
# installed; it changes the system, so ctest runs it only with
# -DPACKRAT_INSTALL_TEST=ON.
# Usage: deb_test.sh [SOURCE_DIR]   (default: the checkout this script is in)
set -eu
src=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
. "$src/tests/install/common.sh"

[ "$(id -u)" -eq 0 ] || { echo "deb_test.sh must run as root (it installs a package)" >&2; exit 77; }
if dpkg-query -W -f='${Status}' packrat 2>/dev/null | grep -q 'installed'; then
  fail "a package 'packrat' is installed already; this test would remove it"
fi
samples=$(samples_dir "$src")
[ -n "$samples" ] || fail "sample archives not found; set PACKRAT_SAMPLES_DIR"

tmp=$(mktemp -d)
cleanup() {
  dpkg --purge packrat >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# 1. Build the package.
make -C "$src" deb DEB_BUILD="${DEB_BUILD:-build-deb}" >"$tmp/make.log" 2>&1 \
  || { tail -40 "$tmp/make.log" >&2; fail "make deb failed"; }
deb=$(ls -t "$src/${DEB_BUILD:-build-deb}"/packrat_*.deb | head -1)
[ -f "$deb" ] || fail "no .deb was made"
depends=$(dpkg-deb -f "$deb" Depends)
for p in zip unzip arc nomarch unar; do
  echo "$depends" | tr ',' '\n' | grep -qx " *$p" || fail "Depends '$depends' lacks $p"
done

# Installed-Size: the files' sizes in KiB, each rounded up, plus 1 KiB for
# each directory and link; not the stand-in counted once for each name.
size=$(dpkg-deb -f "$deb" Installed-Size)
files=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { kib += int(($3 + 1023) / 1024) } END { print kib }')
entries=$(dpkg-deb -c "$deb" | grep -c .)
[ "$size" -ge "$files" ] && [ "$size" -le $((files + entries)) ] \
  || fail "Installed-Size $size KiB; the files hold $files KiB"

# 2. lintian, every tag (pedantic and experimental included): no error and no
# warning. The infos it leaves are named in the README.
sh "$src/scripts/install-deps.sh" lintian
lintian --fail-on error,warning -EvIL +pedantic "$deb" >"$tmp/lintian.log" 2>&1 \
  || { cat "$tmp/lintian.log" >&2; fail "lintian found errors or warnings, or failed (above)"; }

# 3. Install it as the README says: apt, from the file (it fetches any
# missing back-end).
apt_log="$tmp/apt.log"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" </dev/null >"$apt_log" 2>&1 \
  || { cat "$apt_log" >&2; fail "apt-get install $deb failed"; }
status=$(dpkg-query -W -f='${Status}' packrat)
[ "$status" = "install ok installed" ] || fail "the package is '$status' after apt"
for f in /usr/bin/packrat /usr/bin/lstup /usr/share/man/man1/packrat.1.gz /usr/share/man/man1/lstup.1.gz \
         /usr/share/doc/packrat/examples/LSTUPBAT /usr/share/doc/packrat/README.md \
         /usr/share/doc/packrat/copyright /usr/share/doc/packrat/changelog.gz; do
  [ -f "$f" ] || fail "'$f' is not installed"
done
names=$(standin_names "$src")
[ -n "$names" ] || fail "no stand-in names in archivers/CMakeLists.txt"
for n in $names; do
  [ -x "/usr/libexec/packrat/$n" ] || fail "stand-in '$n' is not installed"
done
# Built with the hardening flags: position-independent, relocations read-only
# and bound at start (lintian names a missing bind-now only as an info).
for b in /usr/bin/packrat /usr/bin/lstup /usr/libexec/packrat/standin; do
  readelf -d "$b" | grep -q 'FLAGS_1.*NOW.*PIE' || fail "'$b' is not PIE with bind-now"
  readelf -lW "$b" | grep -q GNU_RELRO || fail "'$b' has no RELRO segment"
  readelf -sW --dyn-syms "$b" | grep -q __stack_chk_fail || fail "'$b' has no stack protector"
done

# 4. Convert the samples with the installed programs only: no build tree on
# PATH, no archiver directory set. One directory per conversion, so that no
# new archive meets an old one of its name.
run() {  # run DIR ARGS...: the installed packrat in DIR
  dir=$1
  shift
  (cd "$dir" && env -u PACKRAT_ARCHIVERS PATH=/usr/sbin:/usr/bin:/sbin:/bin packrat "$@" \
    >"$tmp/out" 2>&1) || { cat "$tmp/out" >&2; fail "packrat $* failed in $dir"; }
}
mkdir "$tmp/arc" "$tmp/zoo" "$tmp/zip"
copy_sample "$samples" t.arc "$tmp/arc/T.ARC"
copy_sample "$samples" t.zoo "$tmp/zoo/T.ZOO"
copy_sample "$samples" t.zip "$tmp/zip/T.ZIP"
run "$tmp/arc" -fpkarc -tzip -d -sd
run "$tmp/zoo" -fzoo -tzip -d
run "$tmp/zip" -fzip -tzoo -d -q
for f in arc/T.ZIP zoo/T.ZIP zip/T.ZOO; do [ -f "$tmp/$f" ] || fail "$f was not made"; done
for f in arc/T.ARC zoo/T.ZOO zip/T.ZIP; do [ ! -e "$tmp/$f" ] || fail "$f was not erased"; done
unzip -l "$tmp/arc/T.ZIP" | grep -q 't2.txt' || fail "arc/T.ZIP lacks t2.txt"
unzip -l "$tmp/zoo/T.ZIP" | grep -q 't2.txt' || fail "zoo/T.ZIP lacks t2.txt"
lsar "$tmp/zip/T.ZOO" | grep -q "t/t.txt" || fail "zip/T.ZOO lacks t/t.txt"

# 5. Update a download list with the installed lstup and the example
# LSTUPBAT, installed onto PATH as the README says.
mkdir "$tmp/path"
install -m 755 /usr/share/doc/packrat/examples/LSTUPBAT "$tmp/path/"
make_board "$tmp/board" "$samples"
(cd "$tmp/board" && env -u PACKRAT_ARCHIVERS PATH="$tmp/path:/usr/bin:/bin" lstup >"$tmp/out" 2>&1) \
  || { cat "$tmp/out" >&2; fail "lstup failed"; }
check_board "$tmp/board"

# 6. The pages are found by man.
if command -v man >/dev/null 2>&1; then
  man -P cat packrat 2>/dev/null | grep -q 'SAFETY' || fail "man packrat does not show the page"
fi

# 7. Purge: nothing of the package stays.
dpkg --purge packrat >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg --purge failed"; }
for f in /usr/bin/packrat /usr/bin/lstup /usr/libexec/packrat /usr/share/doc/packrat; do
  [ ! -e "$f" ] || fail "'$f' is still there after the purge"
done
echo "ok"
