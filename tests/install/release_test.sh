#!/bin/sh
# The release's marks agree: the top entry of the Debian changelog is the
# project's version, and both manual pages carry that version and the date
# of that entry in their footer.
# Usage: release_test.sh SOURCE_DIR
set -eu
src=$(cd "$1" && pwd)
. "$src/tests/install/common.sh"

version=$(sed -n 's/.*project(packrat VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
changelog="$src/cmake/debian/changelog"
top=$(head -1 "$changelog")
[ "$top" = "packrat ($version) unstable; urgency=medium" ] \
  || fail "the changelog's top entry '$top' is not version $version"
stamp=$(sed -n 's/^ -- .*>  \(.*\)$/\1/p' "$changelog" | head -1)
day=$(date -u -d "$stamp" +%Y-%m-%d) || fail "the changelog's date '$stamp' does not parse"
for page in packrat lstup; do
  th=$(head -1 "$src/man/$page.1")
  want=".TH $(echo "$page" | tr a-z A-Z) 1 \"$day\" \"packrat $version\" \"User Commands\""
  [ "$th" = "$want" ] || fail "$page.1 begins '$th', not '$want'"
done
echo "ok"
