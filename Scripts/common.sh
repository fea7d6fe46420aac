# Shared set-up steps of the build, game and test commands. Sourced, not run.

RUVIO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUVIO_BUILD_DIR=${RUVIO_BUILD_DIR:-$RUVIO_ROOT/build}

step() { echo "[ruvio] $*" >&2; }

# A command that fails and so ends the script says which it was and where.
set -E
trap 'step "error: \"$BASH_COMMAND\" failed with status $? (${BASH_SOURCE[0]##*/}, line $LINENO)"' ERR

# Whether this machine runs 32-bit programs: the 32-bit Wine loader is a 32-bit Linux program, and
# some processors run 64-bit user code only. RUVIO_FORCE_I386_EMULATOR=1 answers no on any machine,
# so that the emulator's route can be taken and measured where the processor runs 32-bit code.
can_run_32bit() {
  [ "${RUVIO_FORCE_I386_EMULATOR:-0}" != 1 ] && [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1
}

# Whether 32-bit programs run here through the emulator rather than on the processor.
running_emulated() {
  [ -n "${RUVIO_I386_EMULATOR:-}" ]
}

# Configures and builds one tree for one target architecture (i686 or x86_64): everything, with
# "native-tests" only what the tests of real time and those on Direct3D devices need, with
# "benchmarks" the benchmarks and their sample files. Further arguments go to the configure step.
#   build_tree ARCH DIR [WHAT [cmake arguments...]]
build_tree() {
  local arch=$1 dir=$2 what=${3:-everything} prefix targets=()
  shift $(($# < 3 ? $# : 3))
  step "building the $arch dependencies (cached after the first run)"
  prefix=$(RUVIO_ARCH=$arch bash "$RUVIO_ROOT/Scripts/build-deps.sh" --print-prefix)
  step "configuring $(basename "$dir")/ for $arch"
  cmake -S "$RUVIO_ROOT" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$RUVIO_ROOT/cmake/mingw-$arch.cmake" \
    -DRUVIO_SHADER_COMPILER_ROOT="$(bash "$RUVIO_ROOT/Scripts/build-shader-compiler.sh")" \
    -DRUVIO_DEPS_PREFIX="$prefix" "$@" >/dev/null
  if [ "$what" = benchmarks ]; then
    targets=(--target $(cd "$RUVIO_ROOT/Benchmarks" && ls Bench*.cpp | sed 's/\.cpp$//') ArchiveFixtures LzSamples)
    step "building the benchmarks for $arch"
  elif [ "$what" = native-tests ]; then
    targets=($(native_test_targets "$dir"))
    [ ${#targets[@]} -gt 0 ] && targets=(--target "${targets[@]}") || targets=(--target Ruvio)
    step "building what the tests of real time and on Direct3D devices need for $arch"
  else
    step "building the engine, the game, the tests and the benchmarks for $arch"
  fi
  cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}

# The programs of the tests labelled real_time or device; a script test needs the game.
native_test_targets() {
  local name
  for name in $(cd "$1" && ctest -N -L 'real_time|device' | sed -n 's/^ *Test *#[0-9]*: //p'); do
    if [ -f "$RUVIO_ROOT/Tests/$name.test.sh" ]; then
      echo Nivaro GameAssets
    else
      echo "$name"
    fi
  done | tr ' ' '\n' | sort -u
}

# Packages, dependencies, configure and build; the game's assets are made by the build.
# The product is the 32-bit build in build/. Where the processor runs no 32-bit code, the emulator
# is fetched, and the same sources are also built for x86-64 in build-x64/: the tests that need the
# processor's own speed run there, and those that draw on Direct3D devices.
build_everything() {
  step "checking the machine's packages"
  if [ "$(id -u)" = 0 ]; then
    bash "$RUVIO_ROOT/Scripts/install-packages.sh"
  else
    sudo bash "$RUVIO_ROOT/Scripts/install-packages.sh"
  fi
  if ! can_run_32bit; then
    RUVIO_I386_EMULATOR=$(bash "$RUVIO_ROOT/Scripts/fetch-i386-emulator.sh")
    export RUVIO_I386_EMULATOR
  fi
  # The tests of the 32-bit tree that apply only under the emulator, or only without it.
  build_tree i686 "$RUVIO_BUILD_DIR" everything -DRUVIO_TESTS_UNDER_EMULATOR=$(running_emulated && echo ON || echo OFF)
  if running_emulated && [ "${1:-}" = with-native-tree ]; then
    # Shader byte code is the same for both trees: the x86-64 tree starts from the variants the
    # 32-bit tree compiled (the shader build makes again any whose inputs differ).
    if [ ! -d "$RUVIO_BUILD_DIR-x64/ShaderBuild/Objects" ]; then
      mkdir -p "$RUVIO_BUILD_DIR-x64/ShaderBuild"
      cp -r "$RUVIO_BUILD_DIR/ShaderBuild/Objects" "$RUVIO_BUILD_DIR-x64/ShaderBuild/"
    fi
    build_tree x86_64 "$RUVIO_BUILD_DIR-x64" native-tests
  fi
}

# Runs the calling script again where 32-bit programs run: at once where the processor runs them,
# else in a user and mount namespace of its own whose binfmt_misc hands i386 programs to the
# emulator. The machine's own registrations are not touched.
#   reenter_with_32bit_programs "$0" "$@"
reenter_with_32bit_programs() {
  if [ -n "${RUVIO_INSIDE_32BIT_NAMESPACE:-}" ] || can_run_32bit; then
    return 0
  fi
  running_emulated || { step "error: 32-bit programs cannot run here and no emulator was fetched"; exit 1; }
  step "this processor runs no 32-bit code: 32-bit programs run through qemu's user-mode emulator"
  local script=$1
  shift
  # The registration's F flag opens the emulator now, so that it serves inside the namespace.
  exec unshare --user --map-root-user --mount -- bash -c '
    set -e
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    echo ":ruvio-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$RUVIO_I386_EMULATOR:F" \
      >/proc/sys/fs/binfmt_misc/register
    export RUVIO_INSIDE_32BIT_NAMESPACE=1
    exec bash "$0" "$@"' "$script" "$@"
}

# Starts a private virtual screen (Xvfb) in the background and prints its display number; the
# screen's process id goes into the file named by the first argument.
#   start_xvfb PID_FILE
start_xvfb() {
  local fd_file
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  echo $! >"$1"
  for _ in $(seq 100); do
    [ -s "$fd_file" ] && break
    sleep 0.1
  done
  cat "$fd_file"
  rm -f "$fd_file"
}

# An X display: the user's own when asked for and present, else a private virtual one.
start_display() {
  if [ "${1:-}" = user ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    step "using the display $DISPLAY"
    return
  fi
  [ "${1:-}" = user ] && step "no display found: running under a virtual display (Xvfb)"
  local pid_file number
  pid_file=$(mktemp)
  number=$(start_xvfb "$pid_file")
  RUVIO_XVFB_PID=$(cat "$pid_file")
  rm -f "$pid_file"
  export DISPLAY=":$number"
  step "virtual display $DISPLAY started"
}

stop_display() {
  local pid
  for pid in ${RUVIO_XVFB_PID:-} ${RUVIO_SLOT_XVFB_PIDS:-}; do kill "$pid" 2>/dev/null || true; done
}

# A Wine prefix inside the build tree, made once, with sound going through ALSA. With SLOTS above 1,
# SLOTS - 1 copies of it beside it (WinePrefix-slot1, ...), each with a wine server and a virtual
# screen of its own: the engine refuses a second instance only within one wine server, so the tests
# that open the engine's window run side by side, one in each (Tests/wine-env.sh hands them out).
#   prepare_wine_prefix BUILD_DIR WINE [SLOTS]
prepare_wine_prefix() {
  export RUVIO_WINE=$2
  export WINEPREFIX=$1/WinePrefix
  export WINEDEBUG=-all
  export WINEARCH=win64
  local view key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  # The prefix is made by Wine's 64-bit programs: through the emulator, every 32-bit step of it
  # would take seconds.
  local setup=/usr/lib/wine/wine64
  if [ ! -f "$WINEPREFIX/.ruvio-ready-2" ]; then
    step "making the Wine prefix of $(basename "$1")/ (once per build tree)"
    rm -rf "$WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" "$setup" wineboot -i >/dev/null 2>&1
    "$setup" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1
    # A program that crashes ends at once instead of waiting for a debugger, 32-bit programs too.
    # (Under the emulator no debugger could attach, and the crash would hang.)
    for view in 32 64; do
      "$setup" reg add "$key" /v Auto /d 1 /f /reg:$view >/dev/null 2>&1
      "$setup" reg add "$key" /v Debugger /d 'C:\windows\system32\cmd.exe /c exit 1' /f /reg:$view >/dev/null 2>&1
    done
    # Under the emulator, Direct3D's command-stream thread can miss a wake-up: the program then
    # spins for ever waiting for a frame the thread never draws. Without that thread, Wine draws
    # on the calling thread.
    if running_emulated && [ "$RUVIO_WINE" = wine ]; then
      "$setup" reg add 'HKCU\Software\Wine\Direct3D' /v csmt /t REG_DWORD /d 0 /f >/dev/null 2>&1
    fi
    wineserver -w
    touch "$WINEPREFIX/.ruvio-ready-2"
  fi
  prepare_wine_slots "${3:-1}"
  start_wine_server
}

# Keeps one wine server for the whole run in $WINEPREFIX, so each program starts in about a second,
# and starts Wine's own services now: started by a test program, they would inherit its output and
# keep the test runner waiting for them. A server still running from a run just before serves as
# well (asked to persist, it then refuses with an error).
# The server holds a host file for every file its programs hold open: it may hold as many as the
# host allows, and so may the programs it serves.
start_wine_server() {
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
  wineserver -p 60 2>/dev/null || true
  "$RUVIO_WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}

# The copies of $WINEPREFIX for the tests that open the engine's window; copies beyond the count are
# removed, so that no test lands in a prefix without a server.
prepare_wine_slots() {
  local count=$1 slot prefix pid_file number servers=()
  for prefix in "$WINEPREFIX"-slot*; do
    slot=${prefix##*-slot}
    [ -d "$prefix" ] && [ "$slot" -ge "$count" ] || continue
    # A copy left by an earlier run has no server any more, and wineserver -k then fails.
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
  done
  [ "$count" -gt 1 ] || return 0
  step "preparing $((count - 1)) more Wine prefixes, so that $count tests of the engine's window run at once"
  # The copy is taken from a prefix whose server has written everything out.
  wineserver -k 2>/dev/null || true
  for slot in $(seq $((count - 1))); do
    prefix=$WINEPREFIX-slot$slot
    if [ "$(cat "$prefix/.ruvio-copy-of" 2>/dev/null)" != "$(stat -c %Y "$WINEPREFIX/.ruvio-ready-2")" ]; then
      # Wine's libraries in drive_c (a gigabyte or more) are shared as hard links: nothing writes
      # to them in place. The registry, which the servers write out, is copied.
      rm -rf "$prefix"
      mkdir "$prefix"
      cp -al "$WINEPREFIX/drive_c" "$prefix/"
      find "$WINEPREFIX" -mindepth 1 -maxdepth 1 ! -name drive_c -exec cp -a {} "$prefix/" \;
      stat -c %Y "$WINEPREFIX/.ruvio-ready-2" >"$prefix/.ruvio-copy-of"
    fi
    pid_file=$(mktemp)
    number=$(start_xvfb "$pid_file")
    RUVIO_SLOT_XVFB_PIDS="${RUVIO_SLOT_XVFB_PIDS:-} $(cat "$pid_file")"
    rm -f "$pid_file"
    echo ":$number" >"$prefix/.ruvio-display"
    (export WINEPREFIX=$prefix DISPLAY=":$number"; start_wine_server) &
    servers+=($!)
  done
  wait "${servers[@]}"
}

stop_wine() {
  local prefix pid
  for pid in ${RUVIO_SLOT_XVFB_PIDS:-}; do kill "$pid" 2>/dev/null || true; done
  RUVIO_SLOT_XVFB_PIDS=
  [ -n "${WINEPREFIX:-}" ] || return 0
  # (The slots' lock files match the pattern too.)
  for prefix in "$WINEPREFIX" "$WINEPREFIX"-slot*; do
    [ -d "$prefix" ] || continue
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  done
}
