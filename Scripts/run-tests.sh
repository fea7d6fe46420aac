#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test under Wine in a virtual display, on the
# 32-bit product. Where 32-bit programs run only through the emulator, the tests that measure real
# time (test suites named ...RealTime, scripts marked RUVIO_TEST_REAL_TIME) need the processor's own
# speed: they run on the x86-64 build of the same sources instead.
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ -n "${RUVIO_INSIDE_32BIT_NAMESPACE:-}" ] || build_everything with-native-tree
reenter_with_32bit_programs "$0" "$@"
start_display
trap 'stop_wine; stop_display' EXIT

# Runs ctest in one build tree.  run_suite DIR WINE WHAT [ctest arguments]
run_suite() {
  local dir=$1 wine=$2 what=$3
  shift 3
  step "running the tests: $what"
  prepare_wine_prefix "$dir" "$wine"
  local status=0
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" "$@") || status=1
  stop_wine
  return $status
}

status=0
if running_emulated; then
  GTEST_FILTER='-*RealTime*' RUVIO_REAL_TIME_CHECKS=skip \
    run_suite "$RUVIO_BUILD_DIR" wine "32-bit build, all but the real-time checks" "$@" || status=1
  GTEST_FILTER='*RealTime*' RUVIO_REAL_TIME_CHECKS=only \
    run_suite "$RUVIO_BUILD_DIR-x64" /usr/lib/wine/wine64 "x86-64 build, the real-time checks" \
    -L real_time "$@" || status=1
else
  run_suite "$RUVIO_BUILD_DIR" wine "32-bit build" "$@" || status=1
fi
exit $status
