# Every Tests/Test*.cpp is a GoogleTest program run under Wine; every Tests/*.test.sh is a script test
# run on the host (it drives Windows programs itself). ctest runs both.
# A test that checked nothing, or left some of its checks unchecked, ends with 77: ctest reports it
# as skipped, and its output says what was skipped and why.
enable_testing()

# Where the 32-bit programs of this tree run only through an emulator (set by Scripts/common.sh),
# some tests do not apply, others apply only there.
option(RUVIO_TESTS_UNDER_EMULATOR "The programs of this tree run through an emulator" OFF)
set(RUVIO_SKIP_CODE 77)

set(RUVIO_WINE_RUN ${CMAKE_SOURCE_DIR}/Tests/wine-run.sh)
set(RUVIO_TEST_ENVIRONMENT
  RUVIO_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  RUVIO_BUILD_DIR=${CMAKE_BINARY_DIR}
  RUVIO_GAME_DIR=${RUVIO_GAME_DIR}
  RUVIO_FIXTURES=${CMAKE_SOURCE_DIR}/Tests/Fixtures
  RUVIO_TEST_WORK=${CMAKE_BINARY_DIR}/TestWork
  RUVIO_WINEPREFIX=${CMAKE_BINARY_DIR}/WinePrefix)

# The test programs' own code is built with light optimisation and line tables only: it is most of
# what the build compiles, and its speed is not what the tests measure. The engine keeps its flags.
set(RUVIO_TEST_CODE_OPTIONS ${RUVIO_WARNINGS} "$<$<CONFIG:RelWithDebInfo,Release>:-O1;-g1>")

file(GLOB RUVIO_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tests/Support/*.cpp)
add_library(RuvioTestSupport STATIC ${RUVIO_TEST_SUPPORT_SOURCES})
target_include_directories(RuvioTestSupport PUBLIC ${CMAKE_SOURCE_DIR}/Tests/Support)
target_compile_options(RuvioTestSupport PRIVATE ${RUVIO_TEST_CODE_OPTIONS})
target_link_libraries(RuvioTestSupport PUBLIC Ruvio Ruvio::gmock Ruvio::gtest)
ruvio_test_support_precompiled_headers(RuvioTestSupport)

# The libraries the engine decodes with allocate from the C runtime's heap: every test program has
# malloc, calloc, realloc and free wrapped by counting forms, so that the fuzz targets' ceilings see
# those blocks as well as the engine allocator's. The wrappers are linked in as an object of their
# own, since the libraries that need them come after the support library on the link line.
add_library(RuvioLibraryHeap OBJECT ${CMAKE_SOURCE_DIR}/Tests/Support/Heap/LibraryHeap.cpp)
target_compile_options(RuvioLibraryHeap PRIVATE ${RUVIO_TEST_CODE_OPTIONS})
target_include_directories(RuvioTestSupport PUBLIC ${CMAKE_SOURCE_DIR}/Tests/Support/Heap)
set(RUVIO_LIBRARY_HEAP_WRAP -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free)

# Checks of real time (frequencies heard, lengths, frame rates, key timing) need the processor's own
# speed. They are test suites named ...RealTime, or scripts that say RUVIO_TEST_REAL_TIME, and their
# programs get the label real_time, so that a run under an emulator can take them elsewhere. They run
# one at a time, as when all tests of the engine's window did, so that they do not load each other.
function(ruvio_label_real_time name source pattern)
  file(STRINGS ${source} real_time REGEX "${pattern}")
  if(real_time)
    set_property(TEST ${name} APPEND PROPERTY LABELS real_time)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ruvio_real_time)
  endif()
endfunction()

# A test whose source says RUVIO_TEST_NEEDS_WINDOW starts the engine's main window; only one such
# program may run at a time in one Wine prefix, since the engine refuses a second instance. It runs
# with RUVIO_TEST_NEEDS_WINDOW=1, and Tests/wine-env.sh gives it a prefix of its own for its run.
function(ruvio_test_needs_window name source)
  file(STRINGS ${source} needs_window REGEX "RUVIO_TEST_NEEDS_WINDOW")
  if(needs_window)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT RUVIO_TEST_NEEDS_WINDOW=1)
  endif()
endfunction()

# Behind Wine's Direct3D, Mesa's software rasterizer compiles every shader variant into the
# program's own address space. A 32-bit test program that makes the engine's hundreds of shaders
# on two devices ran out of the 2 GB a 32-bit program has by default, with an empty shader cache;
# the test programs may use the 4 GB a 64-bit system gives a 32-bit program that asks for them.
# Not through the emulator: there 32-bit Wine's DirectSound fails to start in such a program, and
# that tree runs no test on a device.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT RUVIO_TESTS_UNDER_EMULATOR)
  set(RUVIO_TEST_LINK_OPTIONS -Wl,--large-address-aware)
endif()

# A test whose source says RUVIO_TEST_DRAWS_ON_DEVICE draws on a Direct3D device, through Wine's
# Direct3D and Mesa's software rasterizer and shader compiler. Where the 32-bit programs run through
# the emulator, all of that is emulated too, and these tests took most of the suite's time: a tree of
# the same sources built for the processor builds and runs them instead (label device), and this tree
# neither builds nor registers them. The 32-bit game still starts and draws on each device there
# (GameSmoke, GameDirect3D9).
function(ruvio_add_gtest source)
  get_filename_component(name ${source} NAME_WE)
  file(STRINGS ${source} draws_on_device REGEX "RUVIO_TEST_DRAWS_ON_DEVICE")
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${RUVIO_TEST_CODE_OPTIONS})
  target_link_libraries(${name} PRIVATE RuvioLibraryHeap RuvioTestSupport Ruvio::gtest_main)
  target_link_options(${name} PRIVATE ${RUVIO_STATIC_LINK} ${RUVIO_TEST_LINK_OPTIONS} ${RUVIO_LIBRARY_HEAP_WRAP}
    -mconsole)
  ruvio_test_precompiled_headers(${name} RuvioTestSupport)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${RUVIO_WINE_RUN})
  if(draws_on_device AND RUVIO_TESTS_UNDER_EMULATOR)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(draws_on_device)
    set_property(TEST ${name} APPEND PROPERTY LABELS device)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${RUVIO_TEST_ENVIRONMENT}" TIMEOUT 900
    SKIP_RETURN_CODE ${RUVIO_SKIP_CODE})
  ruvio_test_needs_window(${name} ${source})
  # A test that says RUVIO_TEST_RUNS_ALONE uses up something all Wine programs share (the wine
  # server's open files), so nothing else may run beside it.
  file(STRINGS ${source} runs_alone REGEX "RUVIO_TEST_RUNS_ALONE")
  if(runs_alone)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  ruvio_label_real_time(${name} ${source} "^TEST(_F)?\\([A-Za-z0-9_]*RealTime,")
endfunction()

file(GLOB RUVIO_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tests/Test*.cpp)
list(REMOVE_ITEM RUVIO_TEST_SOURCES ${CMAKE_SOURCE_DIR}/Tests/TestGameRules.cpp)
foreach(source IN LISTS RUVIO_TEST_SOURCES)
  ruvio_add_gtest(${source})
endforeach()

# The kernels' reference tests once more with RUVIO_SIMD set: kept to SSE2 the run kernels (so that
# on a processor with AVX2 both forms are checked), kept to AVX2 the blur (which has a third form
# where the processor has AVX-512 with VNNI). Only the tests whose kernels the variable changes run
# again; a filter that matches no test any more fails. A rerun works in a folder of its own, as it
# may run beside the program's first run.
#   ruvio_add_simd_rerun(PROGRAM SUFFIX SIMD TESTS...)
function(ruvio_add_simd_rerun program suffix simd)
  if(NOT TARGET ${program})
    return()
  endif()
  list(JOIN ARGN ":" filter)
  add_test(NAME ${program}${suffix} COMMAND ${program})
  set_tests_properties(${program}${suffix} PROPERTIES
    ENVIRONMENT "${RUVIO_TEST_ENVIRONMENT};RUVIO_SIMD=${simd};GTEST_FILTER=${filter};RUVIO_TEST_NAME=${program}${suffix}"
    TIMEOUT 900
    SKIP_RETURN_CODE ${RUVIO_SKIP_CODE} FAIL_REGULAR_EXPRESSION "Running 0 tests")
  ruvio_test_needs_window(${program}${suffix} ${CMAKE_SOURCE_DIR}/Tests/${program}.cpp)
endfunction()

ruvio_add_simd_rerun(TestMemImgBlit Sse2 sse2
  MemImgBlitTest.EveryCombinationMatchesTheReference MemImgBlitTest.HalvingRuns* MemImgBlitTest.WorkedExamples)
ruvio_add_simd_rerun(TestMemImgTriangle Sse2 sse2
  MemImgTriangle.MatchesTheReferenceInEveryModeAndVariant MemImgTriangle.WorkedKernelExamples
  MemImgTriangle.FourPixelAlphaMix* MemImgTriangle.AlphaMixRuns* MemImgTriangle.AlphaDrawOntoItself*)
ruvio_add_simd_rerun(TestMemImgStretch Sse2 sse2
  MemImgStretchTest.StretchedDrawsMatchTheReference MemImgStretchTest.WideStretchedRows*
  MemImgStretchTest.SourceAlphaRuns* MemImgStretchTest.RotatedDrawsMatchTheReference MemImgStretchTest.WorkedExamples)
ruvio_add_simd_rerun(TestGraphicsFilter Sse2 sse2 GraphFilter.Blur*)
ruvio_add_simd_rerun(TestGraphicsFilter Avx2 avx2 GraphFilter.Blur*)

# The sound converter's tests make their Ogg Vorbis fixtures with the Vorbis encoder.
if(TARGET TestSoundConvert)
  target_link_libraries(TestSoundConvert PRIVATE Ruvio::vorbisenc)
endif()

# The game's rules: its scenes built again, linked with a recording stand-in of the engine calls
# (in the test source) instead of the engine.
file(GLOB RUVIO_GAME_SCENE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Game/Scene*.cpp)
if(RUVIO_GAME_SCENE_SOURCES)
  add_executable(TestGameRules ${CMAKE_SOURCE_DIR}/Tests/TestGameRules.cpp ${RUVIO_GAME_SCENE_SOURCES})
  set_source_files_properties(${RUVIO_GAME_SCENE_SOURCES} TARGET_DIRECTORY TestGameRules
    PROPERTIES COMPILE_OPTIONS "-finput-charset=UTF-8;-fexec-charset=CP932")
  target_include_directories(TestGameRules PRIVATE ${CMAKE_SOURCE_DIR}/Game
    ${CMAKE_SOURCE_DIR}/Source/Library/Main ${CMAKE_SOURCE_DIR}/Source/Library/Main/Windows)
  target_compile_definitions(TestGameRules PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  target_compile_options(TestGameRules PRIVATE ${RUVIO_WARNINGS})
  target_link_libraries(TestGameRules PRIVATE Ruvio::gtest_main Ruvio::gtest)
  target_link_options(TestGameRules PRIVATE ${RUVIO_STATIC_LINK} -mconsole)
  set_target_properties(TestGameRules PROPERTIES CROSSCOMPILING_EMULATOR ${RUVIO_WINE_RUN})
  add_test(NAME TestGameRules COMMAND TestGameRules)
  set_tests_properties(TestGameRules PROPERTIES ENVIRONMENT "${RUVIO_TEST_ENVIRONMENT}" TIMEOUT 900
    SKIP_RETURN_CODE ${RUVIO_SKIP_CODE})
endif()

# A script test may be registered only where its programs run at the processor's speed (it says
# RUVIO_TEST_NOT_UNDER_EMULATOR; a tree of those programs for the processor runs it instead) or only
# where they run through the emulator (RUVIO_TEST_ONLY_UNDER_EMULATOR).
function(ruvio_add_script_test name script)
  file(STRINGS ${script} not_under_emulator REGEX "RUVIO_TEST_NOT_UNDER_EMULATOR")
  file(STRINGS ${script} only_under_emulator REGEX "RUVIO_TEST_ONLY_UNDER_EMULATOR")
  if((not_under_emulator AND RUVIO_TESTS_UNDER_EMULATOR) OR (only_under_emulator AND NOT RUVIO_TESTS_UNDER_EMULATOR))
    return()
  endif()
  add_test(NAME ${name} COMMAND bash ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${RUVIO_TEST_ENVIRONMENT}" TIMEOUT 900
    SKIP_RETURN_CODE ${RUVIO_SKIP_CODE})
  ruvio_test_needs_window(${name} ${script})
  ruvio_label_real_time(${name} ${script} "RUVIO_TEST_REAL_TIME")
  file(STRINGS ${script} runs_alone REGEX "RUVIO_TEST_RUNS_ALONE")
  if(runs_alone)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

file(GLOB RUVIO_SCRIPT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tests/*.test.sh)
foreach(script IN LISTS RUVIO_SCRIPT_TESTS)
  get_filename_component(name ${script} NAME)
  string(REPLACE ".test.sh" "" name ${name})
  ruvio_add_script_test(${name} ${script})
endforeach()

# The engine in a library that a launcher loads: the DirectShow loads test runs the launcher, whose
# executable holds no engine.
if(TARGET TestDirectShowLoadsAtOnce)
  add_library(EngineInLibrary SHARED ${CMAKE_SOURCE_DIR}/Tests/EngineInLibrary/EngineInLibrary.cpp)
  set_target_properties(EngineInLibrary PROPERTIES PREFIX "")
  target_compile_options(EngineInLibrary PRIVATE ${RUVIO_TEST_CODE_OPTIONS})
  target_link_libraries(EngineInLibrary PRIVATE Ruvio)
  target_link_options(EngineInLibrary PRIVATE ${RUVIO_STATIC_LINK})
  add_executable(EngineInLibraryLauncher ${CMAKE_SOURCE_DIR}/Tests/EngineInLibrary/Launcher.cpp)
  target_compile_options(EngineInLibraryLauncher PRIVATE ${RUVIO_TEST_CODE_OPTIONS})
  target_link_options(EngineInLibraryLauncher PRIVATE ${RUVIO_STATIC_LINK} -mconsole)
  add_dependencies(TestDirectShowLoadsAtOnce EngineInLibrary EngineInLibraryLauncher)
endif()
