# Shared set-up steps of the build, game and test commands. Sourced, not run.

RUVIO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUVIO_BUILD_DIR=${RUVIO_BUILD_DIR:-$RUVIO_ROOT/build}

step() { echo "[ruvio] $*" >&2; }

# Whether this machine runs 32-bit programs: the 32-bit Wine loader is a 32-bit Linux program, and
# some kernels are built without the 32-bit layer.
can_run_32bit() {
  [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1
}

# Configures and builds one tree for one target architecture (i686 or x86_64).
build_tree() {
  local arch=$1 dir=$2 prefix
  step "building the $arch dependencies (cached after the first run)"
  prefix=$(RUVIO_ARCH=$arch bash "$RUVIO_ROOT/Scripts/build-deps.sh" --print-prefix)
  step "configuring $(basename "$dir")/ for $arch"
  cmake -S "$RUVIO_ROOT" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$RUVIO_ROOT/cmake/mingw-$arch.cmake" \
    -DRUVIO_SHADER_COMPILER_ROOT="$(bash "$RUVIO_ROOT/Scripts/build-shader-compiler.sh")" \
    -DRUVIO_DEPS_PREFIX="$prefix" >/dev/null
  step "building the engine, the game, the tests and the benchmarks for $arch"
  cmake --build "$dir" -j "$(nproc)"
}

# Packages, dependencies, configure and build; the game's assets are made by the build.
# The product is the 32-bit build in build/. Where this machine cannot run 32-bit programs, the
# same sources are also built for x86-64 in build-x64/, and that build is the one that runs.
build_everything() {
  step "checking the machine's packages"
  if [ "$(id -u)" = 0 ]; then
    bash "$RUVIO_ROOT/Scripts/install-packages.sh"
  else
    sudo bash "$RUVIO_ROOT/Scripts/install-packages.sh"
  fi
  build_tree i686 "$RUVIO_BUILD_DIR"
  RUVIO_RUN_DIR=$RUVIO_BUILD_DIR
  export RUVIO_WINE=wine
  if ! can_run_32bit; then
    step "this machine cannot run 32-bit programs: the x86-64 build of the same sources is the one that runs"
    RUVIO_RUN_DIR=$RUVIO_BUILD_DIR-x64
    RUVIO_WINE=/usr/lib/wine/wine64
    build_tree x86_64 "$RUVIO_RUN_DIR"
  fi
}

# An X display: the user's own when asked for and present, else a private virtual one.
start_display() {
  if [ "${1:-}" = user ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    step "using the display $DISPLAY"
    return
  fi
  [ "${1:-}" = user ] && step "no display found: running under a virtual display (Xvfb)"
  local fd_file
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  RUVIO_XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$fd_file" ] && break
    sleep 0.1
  done
  export DISPLAY=":$(cat "$fd_file")"
  rm -f "$fd_file"
  step "virtual display $DISPLAY started"
}

stop_display() {
  [ -n "${RUVIO_XVFB_PID:-}" ] && kill "$RUVIO_XVFB_PID" 2>/dev/null
  return 0
}

# A Wine prefix inside the build tree, made once, with sound going through ALSA.
prepare_wine_prefix() {
  export WINEPREFIX=$RUVIO_RUN_DIR/WinePrefix
  export WINEDEBUG=-all
  export WINEARCH=win64
  if [ ! -f "$WINEPREFIX/.ruvio-ready" ]; then
    step "making the Wine prefix (once per build tree)"
    rm -rf "$WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" "$RUVIO_WINE" wineboot -i >/dev/null 2>&1
    "$RUVIO_WINE" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1
    # A program that crashes ends at once instead of waiting in Wine's debugger.
    "$RUVIO_WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 0 /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.ruvio-ready"
  fi
  # Keep one wine server for the whole run, so each program starts in about a second, and start
  # Wine's own services now: started by a test program, they would inherit its output and keep
  # the test runner waiting for them.
  wineserver -p 60
  "$RUVIO_WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}

stop_wine() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null
  return 0
}
