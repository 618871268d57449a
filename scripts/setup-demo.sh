#!/bin/sh
# `make demo` on a machine that may have neither make nor a compiler (a
# minimal Debian 12): installs what is missing, make among it, then runs it.
# Run it as root or as a user with sudo.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
exec make demo "$@"
