#!/bin/sh
# Streams lstup over download lists of 100,000 and 1,000,000 lines: once with
# 1% ARC entries (a trivial LSTUPBAT that converts nothing, so every entry
# runs the command and takes the "Conversion FAILED" path) and once with no
# entries, beside `cp` of the same list. Reports lines per second and peak
# memory (maximum resident set size); the peak must not grow with the list.
#
# usage: bench/lstup_bench.sh [BUILD_DIR]     (default: build)
set -eu

BUILD=${1:-build}
LSTUP=$(cd "$BUILD" && pwd)/bin/lstup
[ -x "$LSTUP" ] || { echo "lstup_bench: no program '$LSTUP' (build first)" >&2; exit 1; }
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "lstup_bench: needs GNU time ('apt-get install time')" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lstup_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/bin" "$WORK/dl"
printf '#!/bin/sh\nexit 0\n' > "$WORK/bin/LSTUPBAT"
chmod 755 "$WORK/bin/LSTUPBAT"

# make_list LINES PERCENT_ENTRIES FILE
make_list() {
  awk -v n="$1" -v pct="$2" 'BEGIN {
    every = pct > 0 ? int(100 / pct) : 0
    for (i = 0; i < n; i++) {
      if (every && i % every == 0)
        printf "F%07d.ARC    98765  03-15-89  Archive number %d\r\n", i, i
      else
        printf "Plain description line %d of the download list, as boards have them\r\n", i
    }
  }' > "$3"
}

# measure LABEL LINES COMMAND...: prints one row of the table.
measure() {
  label=$1 lines=$2
  shift 2
  (cd "$WORK/dl" && PATH="$WORK/bin:/usr/bin:/bin" "$TIME" -f '%e %M' -o "$WORK/time" "$@" \
      > "$WORK/out" 2>&1) || { echo "lstup_bench: '$label' failed" >&2; tail -3 "$WORK/out" >&2; exit 1; }
  read -r secs kib < "$WORK/time"
  awk -v l="$label" -v n="$lines" -v s="$secs" -v k="$kib" 'BEGIN {
    rate = s > 0 ? sprintf("%12.0f", n / s) : sprintf("%12s", "(< 0.01 s)")
    printf "%-26s %9d %8.2f %s %10d\n", l, n, s, rate, k }'
}

printf '%-26s %9s %8s %12s %10s\n' "run" "lines" "seconds" "lines/s" "peak KiB"
for lines in 100000 1000000; do
  for pct in 1 0; do
    make_list "$lines" "$pct" "$WORK/list"
    cp "$WORK/list" "$WORK/dl/DLINDEX.BBS"
    rm -f "$WORK/dl/DLINDEX.BAK"
    measure "lstup, $pct% entries" "$lines" "$LSTUP"
    if [ "$pct" -eq 1 ]; then
      calls=$(grep -c '^LSTUP: Calling ' "$WORK/out")
      [ "$calls" -eq $((lines / 100)) ] || { echo "lstup_bench: $calls calls, expected $((lines / 100))" >&2; exit 1; }
    fi
    cmp -s "$WORK/list" "$WORK/dl/DLINDEX.BBS" || { echo "lstup_bench: list changed" >&2; exit 1; }
    measure "cp, same list" "$lines" cp "$WORK/list" "$WORK/dl/copy"
  done
done
