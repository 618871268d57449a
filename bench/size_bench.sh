#!/bin/sh
# The converter's time per archive as the collection grows: 100, 1,000 and
# 10,000 copies of one small ARC archive (two members, made with `arc a`)
# converted to ZIP by `packrat -Q -D`, each size beside the lean direct loop
# over the same back-ends (one work directory, `nomarch -U` into it,
# `zip -q -X -r`, clear it and erase the ARC file) in the same run. Every run
# gets a fresh copy (not timed); the two commands take turns.
#
# Prints, per size, the medians of wall and system time per archive of both,
# the ratio of packrat's wall time to the loop's, and how often packrat read
# a directory (getdents64 calls under strace, a run of its own) per archive;
# then the per-archive wall time at each size against that at the first.
#
# usage: bench/size_bench.sh [BUILD_DIR] [ROUNDS] [SIZES]
#   (defaults: build 3 "100 1000 10000"; the largest size runs once)
# Output lines starting with '|' are a Markdown table.
set -eu
. "$(dirname "$0")/common.sh"

BUILD=${1:-build}
ROUNDS=${2:-3}
SIZES=${3:-100 1000 10000}
PACKRAT=$(cd "$BUILD" && pwd)/bin/packrat
[ -x "$PACKRAT" ] || { echo "size_bench: no program '$PACKRAT' (build first)" >&2; exit 1; }
need_tools size_bench "time strace" arc nomarch zip /usr/bin/time strace

WORK=$(mktemp -d "${TMPDIR:-/tmp}/size_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/members"
(cd "$WORK/members" &&
  printf 'A small read-me of a small upload.\r\n' > README.TXT &&
  head -c 300 /dev/urandom > PROG.COM &&
  arc a "$WORK/small.arc" README.TXT PROG.COM </dev/null >/dev/null)

write_direct_loop "$WORK/direct.sh"

command_of() {
  case $1 in
    direct) echo "sh $WORK/direct.sh" ;;
    packrat) echo "$PACKRAT -Q -D" ;;
  esac
}

# fresh N: a collection of N copies in $WORK/run.
fresh() {
  rm -rf "$WORK/run"
  mkdir "$WORK/run"
  names=$(awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "F%05d.ARC ", i }')
  # shellcheck disable=SC2086
  (cd "$WORK/run" && tee $names < "$WORK/small.arc" >/dev/null)
}

# run NAME N: one timed run; appends "wall_ms system_ms" to NAME.N.
run() {
  fresh "$2"
  cd "$WORK/run"
  start=$(date +%s%N)
  /usr/bin/time -f '%S' -o "$WORK/cpu" sh -c "$(command_of "$1")" >/dev/null 2>"$WORK/err" ||
    { echo "size_bench: '$1' failed over $2 archives" >&2; tail -5 "$WORK/err" >&2; exit 1; }
  end=$(date +%s%N)
  cd "$WORK"
  zips=$(find "$WORK/run" -maxdepth 1 -name '*.ZIP' | wc -l)
  arcs=$(find "$WORK/run" -maxdepth 1 -name '*.ARC' | wc -l)
  [ "$zips" -eq "$2" ] && [ "$arcs" -eq 0 ] ||
    { echo "size_bench: '$1' left $zips ZIP and $arcs ARC files of $2" >&2; exit 1; }
  awk -v w="$(( (end - start) / 1000000 ))" -v s="$(tail -n 1 "$WORK/cpu")" \
      'BEGIN { printf "%d %d\n", w, s * 1000 }' >> "$WORK/$1.$2"
}

# median FILE COLUMN
median() { sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

largest=$(echo "$SIZES" | tr ' ' '\n' | sort -n | tail -n 1)
echo "| archives | direct wall ms / archive | packrat wall ms / archive | ratio to direct loop | direct system ms / archive | packrat system ms / archive | packrat getdents64 / archive |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
for n in $SIZES; do
  rounds=$ROUNDS
  [ "$n" -ne "$largest" ] || rounds=1
  r=0
  while [ "$r" -lt "$rounds" ]; do
    run direct "$n"
    run packrat "$n"
    r=$((r + 1))
  done
  # Directory reads: every getdents64 of packrat and the programs it starts.
  fresh "$n"
  (cd "$WORK/run" && strace -f -qq --seccomp-bpf -e trace=getdents64 -c -o "$WORK/strace" \
      "$PACKRAT" -Q -D >/dev/null 2>&1) || true
  calls=$(awk '$NF == "getdents64" { print $4 }' "$WORK/strace")
  awk -v n="$n" -v dw="$(median "$WORK/direct.$n" 1)" -v pw="$(median "$WORK/packrat.$n" 1)" \
      -v ds="$(median "$WORK/direct.$n" 2)" -v ps="$(median "$WORK/packrat.$n" 2)" -v g="${calls:-0}" \
      'BEGIN { printf "| %d | %.2f | %.2f | %.2fx | %.2f | %.2f | %.1f |\n",
               n, dw / n, pw / n, pw / dw, ds / n, ps / n, g / n }'
  echo "$n $(median "$WORK/packrat.$n" 1)" >> "$WORK/per_size"
done
echo
echo "| archives | packrat wall ms / archive | against the first size |"
echo "|---:|---:|---:|"
awk 'NR == 1 { base = $2 / $1 } { printf "| %d | %.2f | %.2fx |\n", $1, $2 / $1, ($2 / $1) / base }' \
    "$WORK/per_size"
