#!/bin/sh
# Until the conversion run lands, the demo shows the usage screen.
set -eu
BUILD=${1:-build}
"$BUILD/packrat" || true
