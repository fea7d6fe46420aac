# The built-in shader packages of the Direct3D backends: the HLSL sources of Source/Library/Main/Shaders
# compiled by our driver over libvkd3d-shader (built with the host's C compiler, run with the
# compiler's own C library), checked, packed and stored in the engine as text blobs.
#
# RUVIO_SHADER_COMPILER_ROOT is the folder Scripts/build-shader-compiler.sh unpacked the compiler
# into; when it is not given, the script is run here.
set(RUVIO_SHADER_TOOL_DIR ${CMAKE_CURRENT_LIST_DIR})
set(RUVIO_SHADER_SOURCE_DIR ${CMAKE_SOURCE_DIR}/Source/Library/Main/Shaders)
set(RUVIO_SHADER_BUILD_DIR ${CMAKE_BINARY_DIR}/ShaderBuild)
set(RUVIO_SHADER_BLOBS_SOURCE ${RUVIO_GENERATED_DIR}/RvShaderBlobs.cpp)

if(NOT RUVIO_SHADER_COMPILER_ROOT OR NOT EXISTS ${RUVIO_SHADER_COMPILER_ROOT}/usr/include/vkd3d/vkd3d_shader.h)
  execute_process(
    COMMAND bash ${CMAKE_SOURCE_DIR}/Scripts/build-shader-compiler.sh
    OUTPUT_VARIABLE shader_compiler_output
    RESULT_VARIABLE shader_compiler_result)
  if(NOT shader_compiler_result EQUAL 0)
    message(FATAL_ERROR "The shader compiler could not be set up (Scripts/build-shader-compiler.sh)")
  endif()
  string(STRIP "${shader_compiler_output}" shader_compiler_output)
  string(REGEX REPLACE ".*\n" "" shader_compiler_output "${shader_compiler_output}")
  set(RUVIO_SHADER_COMPILER_ROOT ${shader_compiler_output} CACHE PATH "Unpacked shader compiler" FORCE)
endif()

find_program(RUVIO_HOST_CC NAMES cc gcc clang REQUIRED)
cmake_host_system_information(RESULT RUVIO_SHADER_JOBS QUERY NUMBER_OF_LOGICAL_CORES)
file(MAKE_DIRECTORY ${RUVIO_SHADER_BUILD_DIR})

# The driver, and a launcher that runs it with the compiler's own loader and libraries.
set(RUVIO_SHADER_DRIVER ${RUVIO_SHADER_BUILD_DIR}/rvshaderc)
set(RUVIO_SHADER_RUN ${RUVIO_SHADER_BUILD_DIR}/rvshaderc-run)
file(WRITE ${RUVIO_SHADER_RUN}
  "#!/bin/sh\n"
  "exec '${RUVIO_SHADER_COMPILER_ROOT}/loader' --library-path "
  "'${RUVIO_SHADER_COMPILER_ROOT}/usr/lib/x86_64-linux-gnu' '${RUVIO_SHADER_DRIVER}' \"$@\"\n")
file(CHMOD ${RUVIO_SHADER_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
add_custom_command(
  OUTPUT ${RUVIO_SHADER_DRIVER}
  COMMAND ${RUVIO_HOST_CC} -O2 -std=c11 -Wall -Wextra
          -I${RUVIO_SHADER_COMPILER_ROOT}/usr/include/vkd3d
          -o ${RUVIO_SHADER_DRIVER} ${RUVIO_SHADER_TOOL_DIR}/rvshaderc.c -ldl
  DEPENDS ${RUVIO_SHADER_TOOL_DIR}/rvshaderc.c
  COMMENT "Building the shader compiler driver (host)"
  VERBATIM)

# The variant list, made from the index formulas.
set(RUVIO_SHADER_JOB_LIST ${RUVIO_SHADER_BUILD_DIR}/jobs.txt)
add_custom_command(
  OUTPUT ${RUVIO_SHADER_JOB_LIST}
  COMMAND python3 ${RUVIO_SHADER_TOOL_DIR}/shader_packages.py jobs ${RUVIO_SHADER_JOB_LIST}
  DEPENDS ${RUVIO_SHADER_TOOL_DIR}/shader_packages.py
  COMMENT "Listing the shader variants"
  VERBATIM)

# Compile (only the variants whose inputs changed), check and pack.
file(GLOB RUVIO_SHADER_SOURCES CONFIGURE_DEPENDS ${RUVIO_SHADER_SOURCE_DIR}/*.hlsl ${RUVIO_SHADER_SOURCE_DIR}/*.hlsli)
add_custom_command(
  OUTPUT ${RUVIO_SHADER_BLOBS_SOURCE}
  COMMAND ${RUVIO_SHADER_RUN} build -I ${RUVIO_SHADER_SOURCE_DIR} -o ${RUVIO_SHADER_BUILD_DIR}/Objects
          -j ${RUVIO_SHADER_JOBS} ${RUVIO_SHADER_JOB_LIST}
  COMMAND python3 ${RUVIO_SHADER_TOOL_DIR}/shader_packages.py pack ${RUVIO_SHADER_BUILD_DIR}/Objects
          ${RUVIO_SHADER_BLOBS_SOURCE} ${RUVIO_SHADER_BUILD_DIR}
  DEPENDS ${RUVIO_SHADER_DRIVER} ${RUVIO_SHADER_JOB_LIST} ${RUVIO_SHADER_SOURCES}
          ${RUVIO_SHADER_TOOL_DIR}/shader_packages.py
          ${CMAKE_SOURCE_DIR}/Tools/Lz/rvlz.py ${CMAKE_SOURCE_DIR}/Tools/TextTables/rvtextblob.py
          ${CMAKE_SOURCE_DIR}/Tools/Archive/rvarchive.py
  COMMENT "Compiling and packing the built-in shaders"
  VERBATIM)
list(APPEND RUVIO_GENERATED_SOURCES ${RUVIO_SHADER_BLOBS_SOURCE})
