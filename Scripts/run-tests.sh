#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test under Wine in a virtual display, on the
# 32-bit product. Where 32-bit programs run only through the emulator, the tests that measure real
# time (test suites named ...RealTime, scripts marked RUVIO_TEST_REAL_TIME) need the processor's own
# speed, and the tests that draw on Direct3D devices would spend most of the run in an emulated
# Direct3D: both run on the x86-64 build of the same sources instead.
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ -n "${RUVIO_INSIDE_32BIT_NAMESPACE:-}" ] || build_everything with-native-tree
reenter_with_32bit_programs "$0" "$@"
start_display
trap 'stop_wine; stop_display' EXIT

# Runs ctest in one build tree, its results kept in a JUnit file for the summary.
# The tests that open the engine's window run side by side, each in a Wine prefix of its own.
#   run_suite DIR WINE WHAT [ctest arguments]
results=()
run_suite() {
  local dir=$1 wine=$2 what=$3 jobs
  shift 3
  jobs=$(nproc)
  step "running the tests: $what"
  prepare_wine_prefix "$dir" "$wine" "$jobs"
  local status=0 junit=$dir/Testing/results-${#results[@]}.xml
  rm -f "$junit"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --output-junit "$junit" \
    --test-output-size-passed 4000000 --test-output-size-failed 4000000 "$@") || status=1
  stop_wine
  results+=("$what=$junit")
  return $status
}

status=0
if running_emulated; then
  GTEST_FILTER='-*RealTime*' RUVIO_REAL_TIME_CHECKS=skip \
    run_suite "$RUVIO_BUILD_DIR" wine "32-bit build, all but the real-time checks and the Direct3D devices" \
    "$@" || status=1
  GTEST_FILTER='-*RealTime*' RUVIO_REAL_TIME_CHECKS=skip \
    run_suite "$RUVIO_BUILD_DIR-x64" /usr/lib/wine/wine64 "x86-64 build, the tests on Direct3D devices" \
    -L device "$@" || status=1
  # Afterwards, alone: the frame rates measured drop when the emulator runs anything beside them,
  # even at idle priority.
  GTEST_FILTER='*RealTime*' RUVIO_REAL_TIME_CHECKS=only \
    run_suite "$RUVIO_BUILD_DIR-x64" /usr/lib/wine/wine64 "x86-64 build, the real-time checks" \
    -L real_time "$@" || status=1
else
  run_suite "$RUVIO_BUILD_DIR" wine "32-bit build" "$@" || status=1
fi
# The last line: passed, failed and skipped over every run, after the skipped checks and why.
python3 "$RUVIO_ROOT/Scripts/test-summary.py" "${results[@]}" || status=1
exit $status
