# Precompiled headers: the headers that take most of a file's compile time are parsed once per build
# instead of once per file. They come first in every file that uses them, before its own includes.
#
# A compiler cache cannot reuse, in another build tree, what was compiled with a precompiled header:
# the header's compiled form differs from build to build. With a compiler launcher (a compiler cache)
# they are therefore off unless asked for; the cache then serves a new build tree as before.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(ruvio_precompiled_headers_default OFF)
else()
  set(ruvio_precompiled_headers_default ON)
endif()
option(RUVIO_PRECOMPILED_HEADERS "Precompile the Windows, Direct3D and GoogleTest headers"
  ${ruvio_precompiled_headers_default})

# ccache reuses a result compiled with a precompiled header only when allowed not to see the
# definitions and time macros inside it, and to take a header written just before.
if(RUVIO_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# The engine's Windows layer includes the COM and Direct3D headers, which are most of its compile
# time. The portable modules include little: loading the precompiled header would cost them more
# than it saves, and they, like the generated sources, are compiled without it.
function(ruvio_engine_precompiled_headers)
  if(NOT RUVIO_PRECOMPILED_HEADERS)
    return()
  endif()
  target_precompile_headers(Ruvio PRIVATE <windows.h> <d3d9.h> <d3d11.h>)
  set_source_files_properties(${RUVIO_ENGINE_PORTABLE_SOURCES} ${RUVIO_GENERATED_SOURCES}
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# The test code: GoogleTest and the Windows headers, which nearly every test file includes, are
# precompiled once for the test support library, and every test program reuses that header (its
# compile options are the same). Support files that do not include GoogleTest go without: its
# streams would give each of them a static initializer of its own.
function(ruvio_test_support_precompiled_headers target)
  if(NOT RUVIO_PRECOMPILED_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <windows.h> <cstdint> <cstring> <cmath> <algorithm> <gtest/gtest.h>)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} uses_gtest REGEX "#include <gtest/gtest.h>")
    if(NOT uses_gtest)
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

function(ruvio_test_precompiled_headers target support)
  if(RUVIO_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${support})
  endif()
endfunction()
