#!/bin/sh
# Builds the libFuzzer targets with clang++ in their own build tree and runs
# each for FUZZ_SECONDS (default 60) from its seed corpus. Fails when any
# target finds a crash, a leak, a broken invariant or an input that runs past
# FUZZ_TIMEOUT seconds; the input is kept in BUILD/crashes/. Writes one line
# "target inputs" per target into BUILD/fuzz-report.txt.
#
#   sh scripts/fuzz.sh [BUILD]        (BUILD defaults to build-fuzz)
set -eu

BUILD=${1:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
TIMEOUT=${FUZZ_TIMEOUT:-25}
JOBS=${JOBS:-4}
CXX_FOR_FUZZ=${FUZZ_CXX:-clang++}
SRC=$(cd "$(dirname "$0")/.." && pwd)
TARGETS="options_fuzz wildcard_fuzz commands_fuzz list_entry_fuzz list_text_fuzz zoo_fuzz zip_reduce_fuzz pak_crush_fuzz"

command -v "$CXX_FOR_FUZZ" >/dev/null 2>&1 || {
  echo "fuzz: cannot find '$CXX_FOR_FUZZ': install clang (make fuzz does)" >&2
  exit 1
}

mkdir -p "$BUILD"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$CXX_FOR_FUZZ" \
  -DPACKRAT_FUZZ=ON -DPACKRAT_TESTS=OFF >"$BUILD/configure.log" 2>&1 || {
  cat "$BUILD/configure.log" >&2
  exit 1
}
cmake --build "$BUILD" -j "$JOBS" --target fuzz_targets

BUILD=$(cd "$BUILD" && pwd)
REPORT="$BUILD/fuzz-report.txt"
mkdir -p "$BUILD/crashes" "$BUILD/logs"
: >"$REPORT"
failed=""
for t in $TARGETS; do
  # New inputs go into the build tree's corpus; the repository's seeds are
  # only read.
  corpus="$BUILD/corpus/$t"
  scratch="$BUILD/tmp/$t"
  mkdir -p "$corpus" "$scratch"
  log="$BUILD/logs/$t.log"
  echo "fuzz: $t for ${SECONDS_EACH}s"
  status=0
  TMPDIR="$scratch" "$BUILD/bin/fuzz/$t" -max_total_time="$SECONDS_EACH" -timeout="$TIMEOUT" \
    -print_final_stats=1 -artifact_prefix="$BUILD/crashes/$t-" \
    "$corpus" "$SRC/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  rm -rf "$scratch"
  # libFuzzer's closing stat line, "#1234567	DONE   cov: ...", after a
  # whole run; after a crash, its last progress line.
  done_line=$(sed -n 's/^#\([0-9][0-9]*\)[[:space:]]*DONE.*/\1/p' "$log" | tail -n 1)
  inputs=${done_line:-$(sed -n 's/^#\([0-9][0-9]*\)[[:space:]].*/\1/p' "$log" | tail -n 1)}
  echo "$t ${inputs:-0}" >>"$REPORT"
  if [ "$status" -ne 0 ] || [ -z "$done_line" ]; then
    echo "fuzz: $t FAILED (exit $status); the log: $log" >&2
    grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$log" >&2 || tail -n 20 "$log" >&2
    failed="$failed $t"
  fi
done

echo "fuzz: inputs tried per target ($REPORT):"
cat "$REPORT"
if [ -n "$failed" ]; then
  echo "fuzz: failed:$failed" >&2
  exit 1
fi
