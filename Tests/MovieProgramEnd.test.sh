#!/usr/bin/env bash
# Programs that met a DirectShow call that never returns end with their own exit status: the
# scenarios of TestMovieProgramEnd (a stalled movie, the same ending through exit, a stalled sound,
# a movie load left stuck on a loader thread), each run as a program of its own, straight under
# Wine, so that the status checked is the one the system reports for the process: a process that a
# fault ends dies of its signal there (139 for a segmentation fault), where a Windows parent would
# still be told the status the program gave. A program also fails its scenario with 24 when
# EndEngine took longer than its usual time, and with 25 when it did not get as far as its end.
# RUVIO_TEST_NEEDS_WINDOW
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
program=${RUVIO_BUILD_DIR:?}/TestMovieProgramEnd.exe
prepare_wine_test_dir MovieProgramEnd || exit 1

passed=0 failed=0
for scenario in movie movie-exit sound asynchronous-movie; do
  start=$(date +%s%N)
  # The output goes to a file: a Wine process started on the way would keep a pipe open.
  RUVIO_PROGRAM_END_SCENARIO=$scenario "${RUVIO_WINE:-wine}" "$program" >"$scenario.txt" 2>&1 </dev/null
  status=$?
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "$scenario: status $status after $took ms ($(grep -a -m1 'EndEngine took' "$scenario.txt"))"
  if [ "$status" -eq 23 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: the program of $scenario ended with $status instead of its own 23" >&2
    grep -a -v '^ALSA' "$scenario.txt" | tail -n 20 >&2
  fi
done
echo "MovieProgramEnd: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
