#!/bin/sh
# The example LSTUPBAT with the build tree's lstup and packrat: on a small
# board directory the list is updated, the ZIP made and the ARC gone.
# Usage: lstupbat_test.sh BIN_DIR SOURCE_DIR
set -eu
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
. "$src/tests/install/common.sh"

samples=$(samples_dir "$src")
if [ -z "$samples" ]; then
  echo "sample archives not found; set PACKRAT_SAMPLES_DIR" >&2
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/path"
cp "$src/examples/LSTUPBAT" "$tmp/path/LSTUPBAT"
make_board "$tmp/board" "$samples"

status=0
(cd "$tmp/board" && PATH="$tmp/path:$bin:$PATH" "$bin/lstup" >"$tmp/out" 2>&1) || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/out" >&2; fail "lstup ended with status $status"; }
check_board "$tmp/board"
grep -q '^LSTUP: Calling LSTUPBAT GAMES.ARC' "$tmp/out" || fail "no call of LSTUPBAT shown"
grep -q '^Conversion FAILED' "$tmp/out" || fail "the missing ARC file was not reported"
[ ! -e "$tmp/board/Convert.Tmp" ] || fail "work directory left behind"

# The example refuses anything but one name.
if "$tmp/path/LSTUPBAT" >/dev/null 2>&1; then fail "LSTUPBAT without a name succeeded"; fi
echo "ok"
