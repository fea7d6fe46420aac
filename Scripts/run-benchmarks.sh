#!/usr/bin/env bash
# Sets up the machine, builds the benchmarks and their reference library (SDL2, from Debian's source
# package, cached with the other dependencies), runs every benchmark under Wine and prints one
# table: each measure, its ratio, its aim and whether the aim holds.
#
# Benchmarks whose kernels take an AVX2 form on this processor run a second time with
# RUVIO_SIMD=sse2, so that one machine shows every instruction-set path. Where 32-bit programs run
# only through the emulator, their speed says nothing about the engine's: the benchmarks then run
# on the x86-64 build of the same sources, natively.
# The full output of every benchmark is kept in Benchmarks/Results.txt of the build tree used.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_everything

if running_emulated; then
  arch=x86_64 dir=$RUVIO_BUILD_DIR-x64 wine=/usr/lib/wine/wine64
  step "32-bit programs run here only through the emulator, whose speed means nothing for the engine:"
  step "the benchmarks run on the x86-64 build of the same sources ($(basename "$dir")/), natively"
else
  arch=i686 dir=$RUVIO_BUILD_DIR wine=wine
fi
step "building SDL2 for $arch, the benchmarks' reference (cached after the first run)"
sdl2_prefix=$(RUVIO_BENCH_ARCH=$arch bash "$RUVIO_ROOT/Scripts/build-bench-deps.sh" --print-prefix)
build_tree "$arch" "$dir" benchmarks -DRUVIO_BENCH_SDL2_PREFIX="$sdl2_prefix"

start_display
trap 'stop_wine; stop_display' EXIT
prepare_wine_prefix "$dir" "$wine"

results=$dir/Benchmarks/Results.txt
: >"$results"
# The programs start in a folder of their own, away from their own folder, and leave their logs there.
work=$dir/BenchmarkWork
mkdir -p "$work"
failed=()

# Runs one benchmark program and appends its output, marked with the name and the kernels' path,
# to the results. Sets features to the processor features and kernels it names (empty for none).
#   run_benchmark NAME [VAR=value...]
run_benchmark() {
  local name=$1 output status=0
  shift
  step "running $name${1:+ with $*}"
  output=$(cd "$work" && env "$@" "$wine" "$dir/Benchmarks/$name.exe" </dev/null 2>/dev/null | tr -d '\r') ||
    status=$?
  { echo "== $name${1:+ ($*)}"; echo "$output"; } >>"$results"
  if [ $status != 0 ]; then
    step "error: $name failed (exit status $status); its output is in $results"
    failed+=("$name")
  fi
  features=$(sed -n 's/^features|//p' <<<"$output" | head -n 1)
}

processor_line=
for program in "$dir"/Benchmarks/Bench*.exe; do
  name=$(basename "$program" .exe)
  run_benchmark "$name"
  if [ -n "$features" ]; then
    processor_line=$features
    case $features in
      *"kernels use AVX2"*) run_benchmark "$name" RUVIO_SIMD=sse2 ;;
    esac
  fi
done

echo
echo "Benchmarks of the $arch build; $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo "Processor features that chose the kernels: ${processor_line:-not reported}"
echo "Each ratio is the median of the repetitions shown; the software kernels' ratios (blits, stretched,"
echo "turned and triangle draws) compare the best batches of both sides over repetitions spread across the"
echo "processors. 'time' ratios are below 1 when the engine is faster, the others above 1."
echo
grep '^ratio|' "$results" | awk -F'|' '
  function holds(value, aim) {
    if (aim == "") return "-"
    if (substr(aim, 1, 2) == ">=") return value + 0 >= substr(aim, 3) + 0 ? "yes" : "NO"
    if (substr(aim, 1, 2) == "<=") return value + 0 <= substr(aim, 3) + 0 ? "yes" : "NO"
    return "?"
  }
  BEGIN { printf "%-72s %7s %7s %5s %5s\n", "measure", "ratio", "aim", "holds", "reps" }
  {
    h = holds($3, $4)
    if (h == "yes") met++
    if (h == "NO") missed++
    printf "%-72s %7s %7s %5s %5s\n", $2, $3, ($4 == "" ? "-" : $4), h, $5
  }
  END { printf "\n%d aims hold, %d do not\n", met, missed }'
if [ ${#failed[@]} -gt 0 ]; then
  step "error: these benchmarks failed: ${failed[*]} (see $results)"
  exit 1
fi
