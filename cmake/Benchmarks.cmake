# Every Benchmarks/*.cpp is a program that measures a speed ratio against a reference in the same
# process. Benchmarks are built with everything else but never run as tests.
file(GLOB RUVIO_BENCHMARK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Benchmarks/*.cpp)
foreach(source IN LISTS RUVIO_BENCHMARK_SOURCES)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${RUVIO_WARNINGS})
  target_link_libraries(${name} PRIVATE Ruvio)
  target_link_options(${name} PRIVATE ${RUVIO_STATIC_LINK} -mconsole)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/Benchmarks)
endforeach()

# Optional reference libraries of the benchmarks (never of the engine): when
# Scripts/build-bench-deps.sh has built SDL2 (its prefix given as RUVIO_BENCH_SDL2_PREFIX, or else
# found in the dependency cache), the benchmarks also measure SDL2's software blitter. Without it
# they build all the same.
set(RUVIO_BENCH_SDL2_PREFIX "" CACHE PATH "Prefix of the SDL2 the benchmarks compare against")
if(RUVIO_BENCH_SDL2_PREFIX AND EXISTS "${RUVIO_BENCH_SDL2_PREFIX}/lib/libSDL2.a")
  set(RUVIO_BENCH_SDL2_LIBS "${RUVIO_BENCH_SDL2_PREFIX}/lib/libSDL2.a")
else()
  set(RUVIO_BENCH_CACHE "$ENV{RUVIO_DEPS_CACHE}")
  if(NOT RUVIO_BENCH_CACHE)
    set(RUVIO_BENCH_CACHE "$ENV{HOME}/.cache/ruvio-deps")
  endif()
  file(GLOB RUVIO_BENCH_SDL2_LIBS
    "${RUVIO_BENCH_CACHE}/bench-${CMAKE_SYSTEM_PROCESSOR}-*/prefix/lib/libSDL2.a")
endif()
if(RUVIO_BENCH_SDL2_LIBS)
  list(GET RUVIO_BENCH_SDL2_LIBS 0 sdl2_lib)
  get_filename_component(sdl2_prefix ${sdl2_lib} DIRECTORY)
  get_filename_component(sdl2_prefix ${sdl2_prefix} DIRECTORY)
  message(STATUS "Benchmarks compare against SDL2 in ${sdl2_prefix}")
  foreach(source IN LISTS RUVIO_BENCHMARK_SOURCES)
    get_filename_component(name ${source} NAME_WE)
    target_include_directories(${name} PRIVATE ${sdl2_prefix}/include/SDL2)
    target_compile_definitions(${name} PRIVATE RUVIO_BENCH_SDL2 SDL_MAIN_HANDLED)
    target_link_libraries(${name} PRIVATE ${sdl2_lib} setupapi winmm imm32 version ole32 oleaut32 uuid gdi32 user32 shell32 advapi32)
  endforeach()
endif()
