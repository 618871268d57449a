#!/bin/sh
# The converter's peak memory as the collection grows: 10 and 10,000 tiny ARC
# archives (each empty, so that the stand-ins, running inside the converter,
# need no back-end and the run is the converter's own work) handed to
# `packrat -Q -D`. An empty archive packs into no archive, so every old file
# is kept and the run ends with exit code 1: that is the expected outcome. Reports the maximum resident set size of the converter
# process (GNU time) and the ratio of the two; the goal is within 2x.
#
# usage: bench/scale_bench.sh [BUILD_DIR]     (default: build)
# Output lines starting with '|' are a Markdown table.
set -eu

BUILD=${1:-build}
PACKRAT=$(cd "$BUILD" && pwd)/bin/packrat
[ -x "$PACKRAT" ] || { echo "scale_bench: no program '$PACKRAT' (build first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "scale_bench: needs GNU time ('apt-get install time')" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/scale_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "| archives | seconds | peak KiB | peak ratio to 10 |"
echo "|---:|---:|---:|---:|"
base=""
for n in 10 10000; do
  rm -rf "$WORK/c"
  mkdir "$WORK/c"
  # One tee writes every copy of the empty archive (the end mark alone).
  names=$(awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "F%05d.ARC ", i }')
  # shellcheck disable=SC2086
  (cd "$WORK/c" && printf '\032\000' | tee $names >/dev/null)
  status=0
  (cd "$WORK/c" && /usr/bin/time -f '%e %M' -o "$WORK/time" "$PACKRAT" -Q -D >/dev/null 2>&1) || status=$?
  [ "$status" -le 1 ] || { echo "scale_bench: packrat failed over $n archives ($status)" >&2; exit 1; }
  arcs=$(find "$WORK/c" -name '*.ARC' | wc -l)
  [ "$arcs" -eq "$n" ] || { echo "scale_bench: $arcs old files of $n left" >&2; exit 1; }
  # GNU time puts "Command exited with non-zero status" before the figures.
  read -r secs kib <<EOF
$(tail -n 1 "$WORK/time")
EOF
  [ -n "$base" ] || base=$kib
  awk -v n="$n" -v s="$secs" -v k="$kib" -v b="$base" 'BEGIN { printf "| %d | %.2f | %d | %.2fx |\n", n, s, k, k / b }'
done
