#!/bin/sh
# Runs every benchmark against one Release build and writes one report:
# printed, and as Markdown to docs/benchmarks.md (`make bench` does all).
#
# usage: bench/run_all.sh [BUILD_DIR] [OUT]   (defaults: build-bench docs/benchmarks.md)
set -eu

BUILD=${1:-build-bench}
OUT=${2:-docs/benchmarks.md}
HERE=$(cd "$(dirname "$0")" && pwd)
TMP=$(mktemp "${TMPDIR:-/tmp}/run_all.XXXXXX")
trap 'rm -f "$TMP" "$TMP.search"' EXIT

{
  echo "# Benchmarks"
  echo
  echo "Made by \`make bench\` (bench/run_all.sh over a Release build) on $(nproc) CPUs,"
  echo "$(uname -sr), $(date -u +%Y-%m-%d). Re-run \`make bench\` to bring it up to date."
  echo
  echo "## Converter overhead"
  echo
  echo "Goals: within 1.10x of the direct loop, below arepack, at least 10x faster than patool."
  echo
  sh "$HERE/convert_bench.sh" "$BUILD" "${ROUNDS:-5}" "${COUNT:-200}"
  echo
  echo "## Converter memory as the collection grows"
  echo
  echo "Goal: peak memory of the converter process within 2x between 10 and 10,000 archives."
  echo
  sh "$HERE/scale_bench.sh" "$BUILD"
  echo
  echo "## Converter time as the collection grows"
  echo
  echo "Goals: packrat -Q -D within 1.25x of the direct loop at 10,000 archives, and its time per"
  echo "archive at 10,000 within 1.2x of that at 100, both beside the direct loop in the same run."
  echo
  sh "$HERE/size_bench.sh" "$BUILD" "${ROUNDS_SIZE:-3}"
  echo
  echo "## Every core"
  echo
  echo "Goal: with -J, at most 0.15x the direct loop's time; every archive intact, every old file erased."
  echo
  sh "$HERE/parallel_bench.sh" "$BUILD" "${COUNT_PARALLEL:-2000}"
  echo
  echo "## File search over 100,000 entries"
  echo
  echo "Goal: SearchFiles within 1.5x of a bare readdir loop."
  echo
  "$BUILD/bench/search_bench" 2>/dev/null > "$TMP.search"
  echo "| benchmark | wall ms | ratio to bare readdir |"
  echo "|---|---:|---:|"
  awk '$1 ~ /^BM_/ { n[++k] = $1; t[k] = $2; if ($1 == "BM_BareReaddir") base = $2 }
       END { for (i = 1; i <= k; i++) printf "| %s | %.1f | %.2fx |\n", n[i], t[i], t[i] / base }' "$TMP.search"
  echo
  echo "## ZIP reduce decoder"
  echo
  echo "Goal: a 2.4 MB reduced member unpacked within 2x of unzip inflating the same data deflated,"
  echo "in bounded memory."
  echo
  sh "$HERE/reduce_bench.sh" "$BUILD"
  echo
  echo "## List updater"
  echo
  echo "Goals: streaming (no entries) within 3x of cp, at least 1,000,000 lines/s, the same peak"
  echo "memory for 100,000 and 1,000,000 lines."
  echo
  echo '```'
  sh "$HERE/lstup_bench.sh" "$BUILD"
  echo '```'
} > "$TMP"
mkdir -p "$(dirname "$OUT")"
cp "$TMP" "$OUT"
cat "$OUT"
