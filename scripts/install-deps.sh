#!/bin/sh
# Installs the Debian packages that building, testing and running need (make
# and the compiler among them), and only those that are missing; more can be
# named as arguments. As root it runs apt-get itself, otherwise through sudo;
# with neither it stops at once and names what to install.
set -eu

# groff-base and man-db: the manual pages' test renders them.
PACKAGES="make g++ cmake libgtest-dev libgmock-dev libbenchmark-dev
zip unzip arc nomarch unar groff-base man-db"
[ $# -gt 0 ] && PACKAGES="$PACKAGES $*"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "install-deps: neither root nor sudo at hand; as root run: apt-get install$missing" >&2
  exit 1
fi

# apt's own progress goes to a log, shown only when it failed.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086
if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends $missing; } \
     </dev/null >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps: apt-get failed (above)" >&2
  exit 1
fi
