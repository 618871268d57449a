#!/bin/sh
# The ZIP reduce decoder on a 2.4 MB member: the pkzip stand-in unpacking a
# ZIP that holds it reduced with factor 4 (written by make_reduced), beside
# unzip unpacking the same data deflated by `zip -9`. Both write the member
# to a file. Reports the mean wall time of each (hyperfine), their ratio
# (goal: within 2x) and the peak resident set size of each process (GNU time).
#
# usage: bench/reduce_bench.sh [BUILD_DIR]     (default: build-bench)
# Output lines starting with '|' are a Markdown table.
set -eu
. "$(dirname "$0")/common.sh"

BUILD=$(cd "${1:-build-bench}" && pwd)
PKZIP=$BUILD/libexec/packrat/pkzip
MAKE_REDUCED=$BUILD/bench/make_reduced
for f in "$PKZIP" "$MAKE_REDUCED"; do
  [ -x "$f" ] || { echo "reduce_bench: no program '$f' (build with -DPACKRAT_BENCH=ON)" >&2; exit 1; }
done
need_tools reduce_bench "hyperfine time" hyperfine zip unzip /usr/bin/time

WORK=$(mktemp -d "${TMPDIR:-/tmp}/reduce_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# 2,400,000 bytes: two thirds text lines, one third bytes of every value.
LC_ALL=C awk 'BEGIN { srand(15); n = 0
  while (n < 1600000) { l = sprintf("Line %d of the release notes, version %d.%d, with a few more words\r\n", n, int(rand() * 10), int(rand() * 100)); printf "%s", l; n += length(l) } }' |
  head -c 1600000 > MEMBER.DAT
LC_ALL=C awk 'BEGIN { srand(16); for (i = 0; i < 800000; i++) printf "%c", (rand() < 0.5 ? int(rand() * 256) : 65 + i % 7) }' >> MEMBER.DAT
size=$(wc -c < MEMBER.DAT)
"$MAKE_REDUCED" MEMBER.DAT R.ZIP MEMBER.DAT
zip -q -X -9 D.ZIP MEMBER.DAT
mkdir outr outd
"$PKZIP" -r "$WORK/R" "$WORK/outr" >/dev/null
cmp MEMBER.DAT outr/MEMBER.DAT || { echo "reduce_bench: the stand-in decoded the member wrongly" >&2; exit 1; }

hyperfine -N --warmup 3 --runs 30 --export-csv times.csv \
  -n "pkzip -r (reduced: own decoder)" "$PKZIP -r $WORK/R $WORK/outr" \
  -n "unzip (deflated)" "unzip -o -qq $WORK/D.ZIP -d $WORK/outd" >/dev/null 2>&1
peak() { /usr/bin/time -f '%M' -o peak "$@" >/dev/null 2>&1; tail -n 1 peak; }
peak_r=$(peak "$PKZIP" -r "$WORK/R" "$WORK/outr")
peak_d=$(peak unzip -o -qq "$WORK/D.ZIP" -d "$WORK/outd")

echo "Member: $size bytes; reduced $(wc -c < R.ZIP) bytes, deflated $(wc -c < D.ZIP) bytes (archives)."
echo
echo "| command | mean ms | ratio to unzip | peak KiB |"
echo "|---|---:|---:|---:|"
# hyperfine's CSV: command,mean,stddev,... (seconds; the names hold no comma).
awk -F, -v pr="$peak_r" -v pd="$peak_d" 'NR == 2 { r = $2; rn = $1 } NR == 3 { d = $2; dn = $1 }
  END { printf "| %s | %.2f | %.2fx | %d |\n", rn, r * 1000, r / d, pr
        printf "| %s | %.2f | 1.00x | %d |\n", dn, d * 1000, pd }' times.csv
