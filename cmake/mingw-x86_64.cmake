# Cross-compiles 64-bit Windows programs with MinGW-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RUVIO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${RUVIO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RUVIO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${RUVIO_MINGW_PREFIX}-windres)
set(CMAKE_AR           /usr/bin/${RUVIO_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${RUVIO_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# The dependency prefix (given with -DRUVIO_DEPS_PREFIX=...) is searched before the toolchain's own root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RUVIO_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH ${RUVIO_DEPS_PREFIX} /usr/${RUVIO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 floating point: results must not depend on x87 precision.
set(CMAKE_C_FLAGS_INIT   "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
