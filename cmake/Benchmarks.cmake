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
