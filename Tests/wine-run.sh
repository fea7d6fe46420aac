#!/usr/bin/env bash
# Runs one Windows test program under Wine, in a fresh working folder of its own.
#
# The program is started through Wine's start, which waits for it and ends with the exit code that
# Windows reports. Once the last thread of a program has ended, Wine kills its Unix process if it
# has not gone within a second; a 32-bit program under the emulator on a busy machine can take
# longer than that, and would be seen as killed after it had passed.
#
# A GoogleTest program that passed with tests skipped ends with 77, which ctest reports as skipped;
# the skipped tests and their reasons stay in its output.
set -u
source "$(dirname "$0")/wine-env.sh"
exe=$1
shift
# A program run twice under other names (RUVIO_TEST_NAME) gets a folder for each run.
prepare_wine_test_dir "${RUVIO_TEST_NAME:-$(basename "$exe" .exe)}" || exit 1
# start runs a program given by its Unix path in the program's own folder unless told otherwise.
# Its output goes to a file, shown when it ends: a Wine process it starts on the way (a service, the
# desktop) inherits the output and lives on, and would keep a pipe, and the test runner, waiting.
"${RUVIO_WINE:-wine}" start /wait /b /d "Z:${PWD//\//\\}" /unix "$exe" "$@" >"$RUVIO_TEST_DIR/output.txt" 2>&1
status=$?
cat "$RUVIO_TEST_DIR/output.txt"
# A crash inside a library's Unix side (GStreamer behind DirectShow, say) ends the whole process
# with no exception to catch, and Wine may then report 0: a program that passed has printed
# GoogleTest's summary.
if [ "$status" -eq 0 ] && ! grep -q '^\[  PASSED  \]' "$RUVIO_TEST_DIR/output.txt"; then
  echo "$(basename "$exe") ended without GoogleTest's summary: it did not run to its end" >&2
  exit 1
fi
if [ "$status" -eq 0 ] && grep -q '^\[  SKIPPED \]' "$RUVIO_TEST_DIR/output.txt"; then
  exit 77
fi
exit "$status"
