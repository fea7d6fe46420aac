#!/usr/bin/env bash
# Builds the third-party libraries the engine links against as static
# MinGW-w64 libraries (i686 by default, x86_64 with RUVIO_ARCH=x86_64), into a cache outside the checkout, and prints the
# install prefix.
#
#   Scripts/build-deps.sh                 build if needed, prefix is the last stdout line
#   Scripts/build-deps.sh --print-prefix  build if needed, print only the prefix
#
# Sources are Debian's (bookworm) source packages, built from the upstream
# tarballs; GoogleTest comes from the installed googletest package, zlib from
# libz-mingw-w64-dev. The cache key covers the source versions, the toolchain
# and this script, so a change to any of them builds a fresh prefix. Progress
# goes to stderr.
set -euo pipefail

readonly ARCH=${RUVIO_ARCH:-i686}
case $ARCH in
  i686) readonly DEB_ARCH=i686 ;;
  x86_64) readonly DEB_ARCH=x86-64 ;;
  *) echo "[deps] error: RUVIO_ARCH must be i686 or x86_64, not $ARCH" >&2; exit 1 ;;
esac
readonly HOST=$ARCH-w64-mingw32
readonly CC_BIN=$HOST-gcc-posix
readonly CXX_BIN=$HOST-g++-posix
readonly SUITE=bookworm
readonly SYSROOT=/usr/$HOST
readonly GTEST_SOURCE=/usr/src/googletest

# library name -> Debian source package (versions.txt lists them in this order).
readonly LIBRARIES=(libpng libjpeg-turbo libtiff libogg libvorbis libtheora opus opusfile bullet)
declare -A SOURCE_PACKAGE=(
  [libpng]=libpng1.6 [libjpeg-turbo]=libjpeg-turbo [libtiff]=tiff
  [libogg]=libogg [libvorbis]=libvorbis [libtheora]=libtheora
  [opus]=opus [opusfile]=opusfile [bullet]=bullet
)

# Files whose absence means the prefix is unusable.
readonly EXPECTED_FILES=(
  lib/libjpeg.a lib/libtiff.a lib/libogg.a lib/libvorbis.a lib/libvorbisfile.a
  lib/libtheora.a lib/libopus.a lib/libopusfile.a
  lib/libBulletDynamics.a lib/libBulletCollision.a lib/libLinearMath.a
  lib/libgtest.a lib/libgtest_main.a lib/libgmock.a lib/libgmock_main.a
  include/png.h include/jpeglib.h include/tiffio.h include/ogg/ogg.h
  include/vorbis/vorbisfile.h include/theora/theora.h include/opus/opus.h
  include/opus/opusfile.h include/bullet/btBulletDynamicsCommon.h
  include/gtest/gtest.h include/gmock/gmock.h
)

# Everything but the final prefix goes to stderr; fd 3 is the real stdout,
# fd 4 the terminal's stderr for jobs whose own output goes to a log.
exec 3>&1 1>&2 4>&2

log() { echo "[deps] $*" >&2; }
die() { echo "[deps] error: $*" >&2; exit 1; }

usage() {
  cat >&2 <<'USAGE'
Usage: Scripts/build-deps.sh [--print-prefix]
Builds the static MinGW-w64 dependencies ($RUVIO_ARCH: i686 or x86_64) (cached) and prints their prefix.
  --print-prefix  print only the prefix path on stdout
Cache root: $RUVIO_DEPS_CACHE (default ~/.cache/ruvio-deps)
USAGE
}

case "${1:-}" in
  ""|--print-prefix) ;;
  -h|--help) usage; exit 0 ;;
  *) usage; die "unknown argument '$1'" ;;
esac
[ $# -le 1 ] || { usage; die "too many arguments"; }

script_path=$(readlink -f "${BASH_SOURCE[0]}")
repo_root=$(cd "$(dirname "$script_path")/.." && pwd)
toolchain_file=$repo_root/cmake/mingw-$ARCH.cmake
cache_root=${RUVIO_DEPS_CACHE:-$HOME/.cache/ruvio-deps}
jobs=$(nproc 2>/dev/null || echo 2)

# ---------------------------------------------------------------- checks

check_tools() {
  local tool missing=()
  for tool in "$CC_BIN" "$CXX_BIN" "$HOST-ar" "$HOST-ranlib" cmake ninja make pkg-config \
              apt-get dpkg-query tar xz bzip2 gzip sha256sum flock; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] ||
    die "missing tools: ${missing[*]} (run 'bash Scripts/install-packages.sh' first)"
  [ -f "$toolchain_file" ] || die "toolchain file not found: $toolchain_file"
  if [ ! -f "$SYSROOT/lib/libz.a" ] || [ ! -f "$SYSROOT/include/zlib.h" ]; then
    die "zlib for MinGW not found in $SYSROOT (install libz-mingw-w64-dev)"
  fi
  [ -f "$GTEST_SOURCE/CMakeLists.txt" ] ||
    die "GoogleTest sources not found in $GTEST_SOURCE (install googletest)"
  local package
  for package in googletest libz-mingw-w64-dev mingw-w64-$DEB_ARCH-dev g++-mingw-w64-$DEB_ARCH g++-mingw-w64-$DEB_ARCH-posix; do
    package_version "$package" >/dev/null
  done
}

package_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null ||
    die "package $1 is not installed (run 'bash Scripts/install-packages.sh' first)"
}

# "1:1.2.3+dfsg.1-4+deb12u1" -> "1.2.3"
upstream_version() {
  local v=${1#*:}
  v=${v%-*}
  echo "${v%%+dfsg*}"
}

# ---------------------------------------------------------------- cache key

# Fills SOURCE_FILES (lines "name size SHA256:hash") and DEB_VERSION[library]
# from the archive index, without downloading anything.
declare -A DEB_VERSION=()
SOURCE_FILES=
resolve_sources() {
  local specs=() lib empty out name
  for lib in "${LIBRARIES[@]}"; do specs+=("${SOURCE_PACKAGE[$lib]}/$SUITE"); done
  # apt-get leaves out files already present in the current folder.
  empty=$(mktemp -d)
  if ! out=$(cd "$empty" && apt-get source --print-uris -qq "${specs[@]}" 2>&1); then
    rmdir "$empty"
    echo "$out" >&2
    die "could not look up the source packages; deb-src entries and 'apt-get update' are needed (run 'bash Scripts/install-packages.sh')"
  fi
  rmdir "$empty"
  SOURCE_FILES=$(awk '/^'"'"'/ {print $2, $3, $4}' <<<"$out")
  for lib in "${LIBRARIES[@]}"; do
    name=$(awk -v p="${SOURCE_PACKAGE[$lib]}_" 'index($1, p) == 1 && $1 ~ /\.dsc$/ {print $1}' <<<"$SOURCE_FILES")
    [ -n "$name" ] || die "no source package found for ${SOURCE_PACKAGE[$lib]} in $SUITE"
    name=${name#"${SOURCE_PACKAGE[$lib]}_"}
    DEB_VERSION[$lib]=${name%.dsc}
  done
}

compute_key() {
  local lib
  {
    for lib in "${LIBRARIES[@]}"; do echo "${SOURCE_PACKAGE[$lib]} ${DEB_VERSION[$lib]}"; done
    echo "googletest $(package_version googletest)"
    echo "libz-mingw-w64-dev $(package_version libz-mingw-w64-dev)"
    echo "mingw-w64-$DEB_ARCH-dev $(package_version mingw-w64-$DEB_ARCH-dev)"
    echo "g++-mingw-w64-$DEB_ARCH $(package_version g++-mingw-w64-$DEB_ARCH)"
    echo "g++-mingw-w64-$DEB_ARCH-posix $(package_version g++-mingw-w64-$DEB_ARCH-posix)"
    echo "$CXX_BIN $("$CXX_BIN" -dumpversion)"
    echo "script $(sha256sum <"$script_path" | cut -d' ' -f1)"
    echo "toolchain-file $(sha256sum <"$toolchain_file" | cut -d' ' -f1)"
  } >"$1"
  echo "mingw-$ARCH-$(sha256sum <"$1" | cut -c1-16)"
}

# ---------------------------------------------------------------- sources

# Makes sure every listed source file is in the source cache with the right hash.
fetch_sources() {
  local src_dir=$cache_root/src name hash need_download=0 specs=() lib
  mkdir -p "$src_dir"
  exec 8>"$src_dir/.lock"
  flock 8
  while read -r name _ hash; do
    [ -f "$src_dir/$name" ] && [ "$(sha256sum <"$src_dir/$name" | cut -d' ' -f1)" = "${hash#SHA256:}" ] &&
      continue
    rm -f "$src_dir/$name"
    need_download=1
  done <<<"$SOURCE_FILES"
  if [ $need_download = 1 ]; then
    for lib in "${LIBRARIES[@]}"; do specs+=("${SOURCE_PACKAGE[$lib]}/$SUITE"); done
    log "downloading source packages into $src_dir"
    (cd "$src_dir" && apt-get source --download-only -qq -o APT::Sandbox::User=root "${specs[@]}") >&2 ||
      die "downloading the source packages failed"
  fi
  exec 8>&-
}

# Unpacks library's upstream tarball into $work/src/<library> and prints that folder.
unpack() {
  local lib=$1 pkg=${SOURCE_PACKAGE[$1]} orig dir=$work/src/$1
  orig=$(awk -v p="${pkg}_" 'index($1, p) == 1 && $1 ~ /\.orig\.tar\./ {print $1}' <<<"$SOURCE_FILES" | head -n1)
  [ -n "$orig" ] || die "no upstream tarball listed for $pkg"
  rm -rf "$dir" && mkdir -p "$dir"
  tar -xf "$cache_root/src/$orig" -C "$dir" --strip-components=1
  echo "$dir"
}

# ---------------------------------------------------------------- builds

cmake_configure() {  # source build-dir cmake-args...
  local src=$1 build=$2
  shift 2
  # Flags from the environment are added to the toolchain file's. The prefix map
  # keeps the temporary build folder out of file names baked into the libraries.
  CFLAGS="-ffile-prefix-map=$work/src/=" CXXFLAGS="-ffile-prefix-map=$work/src/=" \
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
    -DRUVIO_DEPS_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF \
    -DZLIB_INCLUDE_DIR="$SYSROOT/include" \
    -DZLIB_LIBRARY="$SYSROOT/lib/libz.a" \
    "$@"
}

cmake_build() {  # source build-dir cmake-args...
  cmake_configure "$@"
  cmake --build "$2" -j "$jobs"
}

autotools_env() {
  export CC=$CC_BIN CXX=$CXX_BIN AR=$HOST-ar RANLIB=$HOST-ranlib STRIP=$HOST-strip
  # _FORTIFY_SOURCE=0 keeps configure scripts from turning on checks that need libssp.
  export CFLAGS="-O2 -msse2 -mfpmath=sse -ffile-prefix-map=$work/src/=" CPPFLAGS="-I$prefix/include -D_FORTIFY_SOURCE=0"
  export LDFLAGS="-L$prefix/lib"
}

autotools_configure() {  # source build-dir configure-args...
  local src=$1 build=$2
  shift 2
  mkdir -p "$build"
  (cd "$build" && "$src/configure" --host=$HOST --build="$("$src/config.guess")" \
     --prefix="$prefix" --libdir="$prefix/lib" --disable-shared --enable-static "$@")
}

build_libpng() {
  local src; src=$(unpack libpng)
  cmake_build "$src" "$work/build/libpng" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
  cmake --install "$work/build/libpng"
}

build_libjpeg_turbo() {
  local src; src=$(unpack libjpeg-turbo)
  # No SIMD: its assembly needs nasm, which the toolchain does not bring.
  cmake_build "$src" "$work/build/libjpeg-turbo" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
    -DWITH_JAVA=OFF -DWITH_FUZZ=OFF
  cmake --install "$work/build/libjpeg-turbo"
}

build_libtiff() {
  local src; src=$(unpack libtiff)
  # Built-in codecs (packbits, LZW, ...) plus deflate through zlib; nothing else.
  cmake_build "$src" "$work/build/libtiff" \
    -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -Dtiff-deprecated=OFF -Dcxx=OFF -Dtiff-opengl=OFF \
    -Dzlib=ON -Dlibdeflate=OFF -Dpixarlog=OFF -Djpeg=OFF -Dold-jpeg=OFF -Djpeg12=OFF \
    -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dsphinx=OFF
  cmake --install "$work/build/libtiff"
}

build_libogg() {
  local src; src=$(unpack libogg)
  cmake_build "$src" "$work/build/libogg" -DINSTALL_DOCS=OFF
  cmake --install "$work/build/libogg"
}

build_libvorbis() {
  local src; src=$(unpack libvorbis)
  cmake_build "$src" "$work/build/libvorbis"
  cmake --install "$work/build/libvorbis"
}

build_libtheora() {
  local src; src=$(unpack libtheora)
  autotools_env
  autotools_configure "$src" "$work/build/libtheora" \
    --with-ogg="$prefix" --disable-oggtest --disable-vorbistest --disable-sdltest \
    --disable-examples --disable-spec
  # libtheora.a holds the decoder, the encoder and the legacy theora_* API.
  make -C "$work/build/libtheora/lib" -j "$jobs"
  make -C "$work/build/libtheora/lib" install
  make -C "$work/build/libtheora/include" install
  make -C "$work/build/libtheora" install-pkgconfigDATA
}

build_opus() {
  local src; src=$(unpack opus)
  # The release tarball lacks one small file of its CMake build (it only picks a
  # default build type, given here anyway). Without git the version comes from
  # the tarball's package_version. No stack protector: it would make every user
  # link libssp.
  : >"$src/opus_buildtype.cmake"
  cmake_build "$src" "$work/build/opus" \
    -DOPUS_STACK_PROTECTOR=OFF -DOPUS_BUILD_PROGRAMS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Git=ON
  cmake --install "$work/build/opus"
  # Its pkg-config file gives the ABI number as the version; opusfile checks the release.
  sed -i "s/^Version: .*/Version: $(upstream_version "${DEB_VERSION[opus]}")/" \
    "$prefix/lib/pkgconfig/opus.pc"
}

build_opusfile() {
  local src; src=$(unpack opusfile)
  autotools_env
  autotools_configure "$src" "$work/build/opusfile" \
    --disable-http --disable-examples --disable-doc
  make -C "$work/build/opusfile" -j "$jobs"
  make -C "$work/build/opusfile" install
}

build_bullet() {
  local src build=$work/build/bullet dir
  src=$(unpack bullet)
  cmake_configure "$src" "$build" \
    -DUSE_DOUBLE_PRECISION=OFF -DBUILD_BULLET3=OFF -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF \
    -DBUILD_CPU_DEMOS=OFF -DBUILD_BULLET2_DEMOS=OFF -DBUILD_OPENGL3_DEMOS=OFF \
    -DBUILD_PYBULLET=OFF -DBUILD_ENET=OFF -DBUILD_CLSOCKET=OFF -DUSE_GLUT=OFF \
    -DUSE_GRAPHICAL_BENCHMARK=OFF -DENABLE_VHACD=OFF \
    -DINSTALL_LIBS=ON -DINSTALL_CMAKE_FILES=OFF
  cmake --build "$build" -j "$jobs" --target LinearMath BulletCollision BulletDynamics
  # Install just these three libraries (with their headers), not the whole tree.
  for dir in LinearMath BulletCollision BulletDynamics; do
    cmake --install "$build/src/$dir"
  done
  install -m 644 "$src/src/btBulletCollisionCommon.h" "$src/src/btBulletDynamicsCommon.h" \
    "$prefix/include/bullet/"
}

build_googletest() {
  local src=$work/src/googletest
  rm -rf "$src" && cp -a "$GTEST_SOURCE" "$src"
  # Upstream's CMake turns pthreads off for every MinGW; the posix thread model
  # has them, and the engine's tests run on that model.
  sed -i 's/NOT gtest_disable_pthreads AND NOT MINGW/NOT gtest_disable_pthreads/' \
    "$src/googletest/cmake/internal_utils.cmake"
  # The library is built on the posix thread model (GTEST_HAS_PTHREAD=1); the
  # installed headers must say so too, or users would see other class layouts.
  cat >>"$src/googletest/include/gtest/internal/custom/gtest-port.h" <<'EOF'

// Added by the dependency build: this GoogleTest is built with pthreads.
#ifndef GTEST_HAS_PTHREAD
#define GTEST_HAS_PTHREAD 1
#endif
EOF
  cmake_build "$src" "$work/build/googletest" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
  grep -q 'GTEST_HAS_PTHREAD=1' "$work/build/googletest/build.ninja" ||
    die "GoogleTest was not configured with pthreads"
  cmake --install "$work/build/googletest"
}

# ---------------------------------------------------------------- scheduling

declare -A JOB_PID=()
failed=0

start_job() {  # library function
  local lib=$1 version
  if [ "$lib" = googletest ]; then
    version=$(upstream_version "$(package_version googletest)")
  else
    version=$(upstream_version "${DEB_VERSION[$lib]}")
  fi
  log "building $lib $version"
  (
    set -euo pipefail
    started=$SECONDS
    "$2" >"$work/logs/$lib.log" 2>&1
    echo "[deps] built $lib ($((SECONDS - started))s)" >&4
  ) &
  JOB_PID[$lib]=$!
}

finish_job() {  # library
  local lib=$1
  if ! wait "${JOB_PID[$lib]}"; then
    failed=1
    echo "[deps] error: building $lib failed; last lines of $work/logs/$lib.log:" >&2
    tail -n 40 "$work/logs/$lib.log" | sed 's/^/    /' >&2
  fi
  unset "JOB_PID[$lib]"
}

finish_all_or_die() {
  local lib
  for lib in "${!JOB_PID[@]}"; do finish_job "$lib"; done
  [ $failed = 0 ] || die "dependency build failed (logs kept in $work/logs)"
  # Only the libraries and headers are wanted: drop libtool archives and sample programs.
  rm -f "$prefix"/lib/*.la "$prefix"/bin/*.exe
}

need_done() {  # library...: waits for these before starting what depends on them
  local lib
  for lib in "$@"; do
    if [ -n "${JOB_PID[$lib]:-}" ]; then finish_job "$lib"; fi
  done
  [ $failed = 0 ] || finish_all_or_die
}

build_all() {
  export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$SYSROOT/lib/pkgconfig"
  export PKG_CONFIG_PATH=
  mkdir -p "$work/logs" "$work/src" "$work/build" "$prefix"
  # Nothing a build writes relative to its working folder may land in the checkout.
  cd "$work"
  start_job libogg build_libogg
  start_job opus build_opus
  start_job libpng build_libpng
  start_job libjpeg-turbo build_libjpeg_turbo
  start_job libtiff build_libtiff
  start_job bullet build_bullet
  start_job googletest build_googletest
  need_done libogg
  start_job libvorbis build_libvorbis
  start_job libtheora build_libtheora
  need_done opus
  start_job opusfile build_opusfile
  finish_all_or_die
}

write_versions() {
  local lib
  {
    for lib in "${LIBRARIES[@]}"; do
      echo "$lib $(upstream_version "${DEB_VERSION[$lib]}") (Debian ${SOURCE_PACKAGE[$lib]} ${DEB_VERSION[$lib]})"
    done
    echo "googletest $(upstream_version "$(package_version googletest)") (Debian googletest $(package_version googletest))"
    echo "zlib $(upstream_version "$(package_version libz-mingw-w64-dev)") (Debian libz-mingw-w64-dev $(package_version libz-mingw-w64-dev), prebuilt)"
    echo "toolchain $CXX_BIN $("$CXX_BIN" -dumpversion) (Debian g++-mingw-w64-$DEB_ARCH $(package_version g++-mingw-w64-$DEB_ARCH))"
  } >"$prefix/versions.txt"
}

check_prefix() {
  local file missing=()
  for file in "${EXPECTED_FILES[@]}"; do [ -e "$prefix/$file" ] || missing+=("$file"); done
  [ -e "$prefix/lib/libpng16.a" ] || [ -e "$prefix/lib/libpng.a" ] || missing+=(lib/libpng16.a)
  [ ${#missing[@]} -eq 0 ] || die "the build finished but these are missing from $prefix: ${missing[*]}"
  if compgen -G "$prefix/bin/*.dll" >/dev/null || compgen -G "$prefix/lib/*.dll.a" >/dev/null; then
    die "shared libraries ended up in $prefix"
  fi
  # Stack protector and fortify checks would make every program link libssp.
  local ssp
  ssp=$("$HOST-nm" -u "$prefix"/lib/*.a 2>/dev/null | awk '$1 == "U" {print $2}' |
        grep -E '^___stack_chk_|^___[a-z]+_chk$' | sort -u | tr '\n' ' ' || true)
  [ -z "$ssp" ] || die "libraries in $prefix need libssp: $ssp"
  # (grep reads all of nm's output: with -q, nm could die of SIGPIPE and fail the pipe.)
  "$HOST-nm" --defined-only "$prefix/lib/libtheora.a" 2>/dev/null |
    grep -E ' T _?theora_version_string$' >/dev/null || die "libtheora.a lacks the legacy theora_* API"
}

# ---------------------------------------------------------------- main

check_tools
resolve_sources
mkdir -p "$cache_root"
key_info=$(mktemp)
trap 'rm -f "$key_info"' EXIT
key=$(compute_key "$key_info")
key_dir=$cache_root/$key
prefix=$key_dir/prefix
work=$key_dir/work

if [ ! -f "$prefix/.complete" ]; then
  mkdir -p "$key_dir"
  exec 9>"$key_dir/.lock"
  if ! flock -n 9; then
    log "waiting for another build of the same dependencies"
    flock 9
  fi
  if [ ! -f "$prefix/.complete" ]; then
    log "building dependencies into $prefix ($jobs jobs)"
    started=$SECONDS
    rm -rf "$prefix" "$work"
    cp "$key_info" "$key_dir/key.txt"
    fetch_sources
    build_all
    check_prefix
    write_versions
    cd "$key_dir"
    rm -rf "$work"
    touch "$prefix/.complete"
    log "dependencies ready in $((SECONDS - started))s"
  fi
  exec 9>&-
fi

echo "$prefix" >&3
