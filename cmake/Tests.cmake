# Every Tests/Test*.cpp is a GoogleTest program run under Wine; every Tests/*.test.sh is a script test
# run on the host (it drives Windows programs itself). ctest runs both.
enable_testing()

set(RUVIO_WINE_RUN ${CMAKE_SOURCE_DIR}/Tests/wine-run.sh)
set(RUVIO_TEST_ENVIRONMENT
  RUVIO_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  RUVIO_BUILD_DIR=${CMAKE_BINARY_DIR}
  RUVIO_GAME_DIR=${RUVIO_GAME_DIR}
  RUVIO_FIXTURES=${CMAKE_SOURCE_DIR}/Tests/Fixtures
  RUVIO_TEST_WORK=${CMAKE_BINARY_DIR}/TestWork
  RUVIO_WINEPREFIX=${CMAKE_BINARY_DIR}/WinePrefix)

file(GLOB RUVIO_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tests/Support/*.cpp)
add_library(RuvioTestSupport STATIC ${RUVIO_TEST_SUPPORT_SOURCES})
target_include_directories(RuvioTestSupport PUBLIC ${CMAKE_SOURCE_DIR}/Tests/Support)
target_link_libraries(RuvioTestSupport PUBLIC Ruvio Ruvio::gmock Ruvio::gtest)

# Checks of real time (frequencies heard, lengths, frame rates, key timing) need the processor's own
# speed. They are test suites named ...RealTime, or scripts that say RUVIO_TEST_REAL_TIME, and their
# programs get the label real_time, so that a run under an emulator can take them elsewhere.
function(ruvio_label_real_time name source pattern)
  file(STRINGS ${source} real_time REGEX "${pattern}")
  if(real_time)
    set_tests_properties(${name} PROPERTIES LABELS real_time)
  endif()
endfunction()

# A test whose source says RUVIO_TEST_NEEDS_WINDOW starts the engine's main window; only one such
# program may run at a time in one Wine prefix, since the engine refuses a second instance.
function(ruvio_add_gtest source)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${RUVIO_WARNINGS})
  target_link_libraries(${name} PRIVATE RuvioTestSupport Ruvio::gtest_main)
  target_link_options(${name} PRIVATE ${RUVIO_STATIC_LINK} -mconsole)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${RUVIO_WINE_RUN})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${RUVIO_TEST_ENVIRONMENT}" TIMEOUT 900)
  file(STRINGS ${source} needs_window REGEX "RUVIO_TEST_NEEDS_WINDOW")
  if(needs_window)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ruvio_main_window)
  endif()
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

# The software kernels' reference tests once more with the kernels kept to SSE2, so that on a
# processor with AVX2 both forms are checked.
foreach(name TestMemImgBlit TestMemImgTriangle TestMemImgStretch TestGraphicsFilter)
  if(TARGET ${name})
    add_test(NAME ${name}Sse2 COMMAND ${name})
    set_tests_properties(${name}Sse2 PROPERTIES ENVIRONMENT "${RUVIO_TEST_ENVIRONMENT};RUVIO_SIMD=sse2" TIMEOUT 900)
    get_test_property(${name} RESOURCE_LOCK lock)
    if(lock)
      set_tests_properties(${name}Sse2 PROPERTIES RESOURCE_LOCK ${lock})
    endif()
  endif()
endforeach()

# The blur has a third form where the processor has AVX-512 with VNNI; its AVX2 form is checked
# once more with the blur kept to AVX2.
if(TARGET TestGraphicsFilter)
  add_test(NAME TestGraphicsFilterAvx2 COMMAND TestGraphicsFilter)
  set_tests_properties(TestGraphicsFilterAvx2 PROPERTIES ENVIRONMENT "${RUVIO_TEST_ENVIRONMENT};RUVIO_SIMD=avx2" TIMEOUT 900)
  get_test_property(TestGraphicsFilter RESOURCE_LOCK lock)
  if(lock)
    set_tests_properties(TestGraphicsFilterAvx2 PROPERTIES RESOURCE_LOCK ${lock})
  endif()
endif()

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
  set_tests_properties(TestGameRules PROPERTIES ENVIRONMENT "${RUVIO_TEST_ENVIRONMENT}" TIMEOUT 900)
endif()

file(GLOB RUVIO_SCRIPT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Tests/*.test.sh)
foreach(script IN LISTS RUVIO_SCRIPT_TESTS)
  get_filename_component(name ${script} NAME)
  string(REPLACE ".test.sh" "" name ${name})
  add_test(NAME ${name} COMMAND bash ${script})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${RUVIO_TEST_ENVIRONMENT}" TIMEOUT 900
    RESOURCE_LOCK ruvio_main_window)
  ruvio_label_real_time(${name} ${script} "RUVIO_TEST_REAL_TIME")
  file(STRINGS ${script} runs_alone REGEX "RUVIO_TEST_RUNS_ALONE")
  if(runs_alone)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
