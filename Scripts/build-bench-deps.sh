#!/usr/bin/env bash
# Builds the libraries that only the benchmarks link against (SDL2, as the reference software
# blitter) as static MinGW-w64 libraries from Debian's source package, into the shared
# dependency cache, and prints the install prefix. The engine never links them.
#
#   Scripts/build-bench-deps.sh                 build if needed, prefix is the last stdout line
#   Scripts/build-bench-deps.sh --print-prefix  build if needed, print only the prefix
#
# RUVIO_BENCH_ARCH=x86_64 builds for the x86-64 tree instead of i686 (the default).
# The benchmarks' CMake finds the prefix of its own architecture in the cache by itself.
set -euo pipefail

readonly ARCH=${RUVIO_BENCH_ARCH:-i686}
readonly HOST=$ARCH-w64-mingw32
readonly SUITE=bookworm
readonly PACKAGE=libsdl2
readonly CACHE_ROOT=${RUVIO_DEPS_CACHE:-$HOME/.cache/ruvio-deps}

exec 3>&1 1>&2
log() { echo "[bench-deps] $*" >&2; }
die() { echo "[bench-deps] error: $*" >&2; exit 1; }

case "${1:-}" in
  ""|--print-prefix) ;;
  *) echo "Usage: Scripts/build-bench-deps.sh [--print-prefix]" >&2; exit 2 ;;
esac

for tool in apt-get dpkg-source $HOST-gcc-posix make sha256sum flock; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done

src_dir=$CACHE_ROOT/src
mkdir -p "$src_dir"
(
  exec 8>"$src_dir/.lock"
  flock 8
  if ! ls "$src_dir"/${PACKAGE}_*.dsc >/dev/null 2>&1; then
    log "downloading the $PACKAGE source package"
    (cd "$src_dir" && apt-get source --download-only "$PACKAGE/$SUITE" >/dev/null)
  fi
)
dsc=$(ls "$src_dir"/${PACKAGE}_*.dsc | sort | tail -n 1)

key=$( (basename "$dsc"; $HOST-gcc-posix --version | head -n 1; cat "$0") | sha256sum | cut -c1-16)
key_dir=$CACHE_ROOT/bench-$ARCH-$key
prefix=$key_dir/prefix
mkdir -p "$key_dir"
exec 9>"$key_dir/.lock"
flock 9

if [ ! -f "$prefix/lib/libSDL2.a" ]; then
  log "building SDL2 for $HOST (once per cache key)"
  work=$key_dir/work
  rm -rf "$work" "$prefix"
  mkdir -p "$work"
  dpkg-source --no-check -x "$dsc" "$work/sdl2" >/dev/null
  (
    cd "$work/sdl2"
    # The sprite benchmark draws through SDL's Direct3D 11 and Direct3D 9 renderers.
    ./configure --host=$HOST --prefix="$prefix" --enable-static --disable-shared --enable-render-d3d \
      CC=$HOST-gcc-posix CXX=$HOST-g++-posix >"$work/configure.log" 2>&1 ||
      die "configure failed, see $work/configure.log"
    for renderer in SDL_VIDEO_RENDER_D3D SDL_VIDEO_RENDER_D3D11; do
      grep -q "^#define $renderer 1" include/SDL_config.h ||
        die "SDL2 was configured without $renderer, see $work/configure.log"
    done
    make -j"$(nproc)" >"$work/make.log" 2>&1 || die "make failed, see $work/make.log"
    make install >"$work/install.log" 2>&1 || die "make install failed"
  )
  rm -rf "$work"
fi

[ "${1:-}" = --print-prefix ] || log "prefix ready"
echo "$prefix" >&3
