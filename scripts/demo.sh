#!/bin/sh
# Until the conversion run lands, the demo shows the usage screen (on
# standard error, in colour on a terminal), from an empty directory.
set -eu
BUILD=${1:-build}
PACKRAT="$(cd "$BUILD/bin" && pwd)/packrat"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
cd "$DIR"
"$PACKRAT"
