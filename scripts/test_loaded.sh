#!/usr/bin/env bash
# Runs the whole test suite the way a busy two-core machine would: pinned to
# two cores (0 and 1 unless NELVO_LOADED_CORES says otherwise) with two
# busy-looping processes on the same cores. Runs the suite `runs` times in a
# row (default 5) on the build in build/ (or $NELVO_BUILD_DIR) and prints each
# run's result line and wall time; exits non-zero when any run failed.
#   bash scripts/test_loaded.sh [runs] [extra ctest arguments]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NELVO_BUILD_DIR:-$root/build}"
cores="${NELVO_LOADED_CORES:-0,1}"
runs="${1:-5}"
shift $(( $# > 0 ? 1 : 0 ))
taskset -c "$cores" yes >/dev/null & hog1=$!
taskset -c "$cores" yes >/dev/null & hog2=$!
trap 'kill $hog1 $hog2 2>/dev/null' EXIT
failed=0
for run in $(seq 1 "$runs"); do
  start=$(date +%s)
  log="$build/Testing/loaded-run-${cores//,/-}-$run.log"
  mkdir -p "$build/Testing"
  # -j is what the test command uses: two a core, and nproc is limited by
  # taskset to the pinned cores, as on a machine that has only those.
  (cd "$build" && taskset -c "$cores" ctest --output-on-failure -j "$(( $(taskset -c "$cores" nproc) * 2 ))" --timeout 600 "$@") >"$log" 2>&1
  rc=$?
  echo "run $run: $(grep -E 'tests passed|tests failed' "$log" | tail -1) ($(( $(date +%s) - start )) s, log $log)"
  [ $rc -eq 0 ] || { failed=1; sed -n '/The following tests FAILED/,/Errors while/p' "$log"; }
done
exit $failed
