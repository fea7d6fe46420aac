#!/usr/bin/env bash
# Counts the instructions of one allocate-and-free pair of the engine heap and of the C library's
# malloc, on the single-thread loop of BenchHeap, built natively for Linux x86-64 and run under
# callgrind (counts do not depend on the machine's load). Not part of the build; run by hand:
#   bash Tools/HeapProfile/profile.sh [OPERATIONS]        (default 400000)
# The heap, the allocator and the lock functions of the thread and C-library modules are compiled
# from the sources as they stand; Stubs.cpp and shim/windows.h stand in for Windows, the log and
# the page memory. The per-function profile of each run stays in the output folder it names.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
main=$here/../../Source/Library/Main
out=${HEAP_PROFILE_DIR:-$(mktemp -d)}
operations=${1:-400000}
{
  echo '#include "RvThread.h"'; echo '#include "RvCLib.h"'; echo '#include <cstring>'; echo '#include <emmintrin.h>'
  echo 'namespace Ruvio {'
  awk '/^int WinInitCriticalSection/{f=1} /^int WinCreateThread/{f=0} f' "$main/Windows/RvThreadWin.cpp"
  awk '/^void CopyBytes/{f=1} /^\/\/ ---- Mathematics/{f=0} f' "$main/RvCLib.cpp"
  echo '}'
} >"$out/Extract.cpp"
flags=(-O2 -g -DNDEBUG -msse2 -std=c++17 -I"$here/shim" -I"$main" -I"$main/Windows")
for source in "$main/RvHeap.cpp" "$main/RvMemory.cpp" "$out/Extract.cpp" "$here/Stubs.cpp" "$here/Loop.cpp"; do
  g++ "${flags[@]}" -c "$source" -o "$out/$(basename "$source" .cpp).o"
done
g++ -o "$out/loop" "$out"/*.o
declare -A total
for allocator in none engine malloc; do
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$allocator" "$out/loop" "$allocator" "$operations" \
    >/dev/null 2>"$out/valgrind.$allocator"
  total[$allocator]=$(sed -n 's/.*I *refs: *//p' "$out/valgrind.$allocator" | tr -d ,)
done
# Each run allocates in about half of its operations: the none loop counts its allocations.
pairs=$(callgrind_annotate "$out/callgrind.none" 2>/dev/null | awk '/NONE_ALLOCATOR::Alloc/ {gsub(",", "", $1); print $1 / 2; exit}')
for allocator in engine malloc; do
  echo "$allocator: $(( (total[$allocator] - total[none]) / pairs )) instructions per allocate-and-free pair"
done
echo "profiles: $out/callgrind.engine, $out/callgrind.malloc (callgrind_annotate --inclusive=yes ...)"
