#!/bin/sh
# The reliability report: runs the fuzz targets for their bounded time (when
# the tree has them), the fault-injection, kill and hostile-name tests, and
# prints one table of figures, the one-run, interruption and shared-directory
# attack tests among them. Usage: sh scripts/reliability.sh [BUILD_DIR]
# Fails when a test fails, a file or list was lost, a name ran as a command,
# an attack on lstup's files got through, or an attack (on the stand-ins or
# on the run's directories) disclosed a file or changed one outside the
# directory.
set -u
build=${1:-build}
report=$(mktemp /tmp/reliability.XXXXXX)
trap 'rm -f "$report"' EXIT
status=0

fuzz_table=""
if grep -q '^fuzz:' Makefile 2>/dev/null && [ -f scripts/fuzz.sh ]; then
  if make fuzz; then :; else status=1; fi
  if [ -f build-fuzz/fuzz-report.txt ]; then
    fuzz_table=$(cat build-fuzz/fuzz-report.txt)
  fi
else
  echo "reliability: no fuzz targets in this tree (make fuzz is missing); fuzzing skipped"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
tests="faults_test kill_test hostile_names_test lstup_runs_test standin_attacks_test one_run_test attack_test"
# shellcheck disable=SC2086
cmake --build "$build" -j "${JOBS:-2}" --target $tests >/dev/null || exit 1
for t in $tests; do
  if PACKRAT_RELIABILITY_REPORT="$report" "$build/tests/faults/$t" >"$build/$t.log" 2>&1; then
    echo "reliability: $t passed"
  else
    echo "reliability: $t FAILED (see $build/$t.log)"
    status=1
  fi
done

sum() { awk -v k="$1" '$1 == k { n += $2 } END { print n + 0 }' "$report"; }
lost=$(sum files_lost)
injected=$(sum commands_injected)
lstup_attacks=$(sum lstup_attacks)
lstup_held=$(sum lstup_attacks_held)
echo
echo "| Figure | Value |"
echo "|---|---|"
if [ -n "$fuzz_table" ]; then
  echo "$fuzz_table" | while read -r target inputs; do
    [ -n "$target" ] && echo "| fuzz inputs tried: $target | $inputs |"
  done
else
  echo "| fuzz inputs tried | (fuzzing skipped) |"
fi
echo "| fault cases run | $(sum fault_cases) |"
echo "| interruptions survived (SIGKILL, SIGINT, SIGTERM, SIGPIPE, each followed by a plain run) | $(sum kills_survived) of $(sum kill_runs) |"
echo "| hostile names converted | $(sum hostile_converted) of $(sum hostile_names_tried) |"
echo "| lstup interrupts (SIGINT, SIGTERM, closed pipe) with the list whole | $(sum lstup_interrupts_whole) of $(sum lstup_interrupts) |"
echo "| lstup runs started together with the list whole | $(sum lstup_concurrent_runs) rounds |"
echo "| lstup swapped new lists refused | $lstup_held of $lstup_attacks |"
echo "| lstup PATH spellings of the board's directory tried | $(sum lstup_path_spellings) |"
echo "| files lost (must be 0) | $lost |"
echo "| commands injected (must be 0) | $injected |"
disclosed=$(sum files_disclosed)
outside=$(sum files_outside_changed)
echo "| attacks tried (on the stand-ins, and by a second user in a shared directory) | $(sum attacks_tried) |"
echo "| files disclosed (must be 0) | $disclosed |"
echo "| files outside the directory changed (must be 0) | $outside |"
[ "$lost" -eq 0 ] && [ "$injected" -eq 0 ] && [ "$lstup_held" -eq "$lstup_attacks" ] &&
  [ "$disclosed" -eq 0 ] && [ "$outside" -eq 0 ] || status=1
exit $status
