# Hardening runs, each a test of its own:
#   sanitize.*     the unit tests built again under ASan and UBSan (g++), over
#                  the built-in kernels, so that no uninstrumented BLAS hides
#                  a fault;
#   fuzz.*         a coverage-guided fuzzer over mexFunction in the substitute
#                  host (clang, libFuzzer, ASan, UBSan), a separate clang
#                  build like the Windows one;
#   tsan.*         the solver's unit tests built again under ThreadSanitizer
#                  (clang), a separate clang build too, over the built-in
#                  kernels;
#   memcheck.*     a few calls of the Octave plug-in under valgrind's memcheck.
option(OVRA_SANITIZE "Run the unit tests under ASan and UBSan as well" ON)
option(OVRA_FUZZ "Build and run the fuzzer over the gateway when clang and libFuzzer are present" ON)
option(OVRA_TSAN "Run the solver's unit tests under ThreadSanitizer when clang is present" ON)
option(OVRA_MEMCHECK "Run the Octave plug-in under valgrind when valgrind is present" ON)
set(OVRA_FUZZ_SECONDS 60 CACHE STRING "Length of the bounded fuzzing run, in seconds")
if(NOT OVRA_TESTS)
  return()
endif()

# Every fault makes the process fail; no recovery and no fast-math.
set(OVRA_SANITIZER_FLAGS -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(OVRA_ALL_SOURCES ${PLUGIN_SOURCES})
list(TRANSFORM OVRA_ALL_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

if(OVRA_SANITIZE)
  find_package(GTest QUIET)
endif()
if(OVRA_SANITIZE AND GTest_FOUND)
  include(GoogleTest)
  file(GLOB SANITIZE_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.cpp)
  list(TRANSFORM SUBHOST_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE SANITIZE_SUBHOST)
  add_executable(unit_sanitize ${SANITIZE_TESTS} ${OVRA_ALL_SOURCES} ${SANITIZE_SUBHOST})
  target_include_directories(unit_sanitize PRIVATE core mex subhost tests)
  target_compile_definitions(unit_sanitize PRIVATE OVRA_NO_BLAS)
  # -O1, as the sanitizers advise: faster to build, and the stacks stay readable.
  target_compile_options(unit_sanitize PRIVATE ${OVRA_SANITIZER_FLAGS} -O1)
  target_link_options(unit_sanitize PRIVATE ${OVRA_SANITIZER_FLAGS})
  target_link_libraries(unit_sanitize PRIVATE GTest::gtest_main)
  set_target_properties(unit_sanitize PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(unit_sanitize TEST_PREFIX "sanitize." DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT UBSAN_OPTIONS=print_stacktrace=1)
  set(OVRA_HAVE_SANITIZE ON)
endif()

find_program(OVRA_CLANGXX NAMES clang++ clang++-14)
if(OVRA_FUZZ AND OVRA_CLANGXX)
  execute_process(COMMAND ${OVRA_CLANGXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
                  OUTPUT_VARIABLE OVRA_LIBFUZZER OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# The project in tests/<folder>, built with clang into build/<folder> over
# every source of the plug-in; 'product' is the program it makes.
function(ovra_clang_project name folder product)
  include(ExternalProject)
  string(REPLACE ";" "|" sources "${OVRA_ALL_SOURCES}")
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/${folder}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${folder}
    PREFIX ${CMAKE_BINARY_DIR}/${folder}/external
    LIST_SEPARATOR |
    CMAKE_CACHE_ARGS
      -DCMAKE_CXX_COMPILER:FILEPATH=${OVRA_CLANGXX}
      -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
      -DOVRA_ROOT:PATH=${PROJECT_SOURCE_DIR}
      -DOVRA_SOURCES:STRING=${sources}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${product})
endfunction()

if(OVRA_FUZZ AND OVRA_LIBFUZZER AND IS_ABSOLUTE "${OVRA_LIBFUZZER}" AND EXISTS "${OVRA_LIBFUZZER}")
  set(FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
  ovra_clang_project(ovra_fuzz fuzz ${FUZZ_DIR}/fuzz_gateway)

  # New inputs go to a corpus in the build tree; the committed seeds and the
  # inputs of faults found earlier are read, never written.
  set(FUZZ_SEEDS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus)
  file(MAKE_DIRECTORY ${FUZZ_DIR}/corpus ${FUZZ_DIR}/artifacts)
  set(FUZZ_ENV ${CMAKE_COMMAND} -E env UBSAN_OPTIONS=print_stacktrace=1)
  add_test(NAME fuzz.gateway
    COMMAND ${FUZZ_ENV} ${FUZZ_DIR}/fuzz_gateway -max_total_time=${OVRA_FUZZ_SECONDS}
            -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
            -artifact_prefix=${FUZZ_DIR}/artifacts/ ${FUZZ_DIR}/corpus ${FUZZ_SEEDS})
  math(EXPR FUZZ_TIMEOUT "${OVRA_FUZZ_SECONDS} + 300")
  set_tests_properties(fuzz.gateway PROPERTIES TIMEOUT ${FUZZ_TIMEOUT} COST 1000)
  # Each committed input once: the seeds and every fault found so far.
  file(GLOB FUZZ_REPLAY CONFIGURE_DEPENDS ${FUZZ_SEEDS}/*)
  add_test(NAME fuzz.replay COMMAND ${FUZZ_ENV} ${FUZZ_DIR}/fuzz_gateway ${FUZZ_REPLAY})
  set(OVRA_HAVE_FUZZ ON)
endif()

if(OVRA_TSAN AND OVRA_CLANGXX AND GTest_FOUND)
  set(TSAN_DIR ${CMAKE_BINARY_DIR}/tsan)
  ovra_clang_project(ovra_tsan tsan ${TSAN_DIR}/unit_tsan)
  # Any report fails the run. Of the accelerated iteration's tests, only the
  # run by column blocks: its other threaded paths are the plain one's.
  add_test(NAME tsan.solver
    COMMAND ${CMAKE_COMMAND} -E env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
            ${TSAN_DIR}/unit_tsan --gtest_filter=-Accelerated.*)
  set_tests_properties(tsan.solver PROPERTIES TIMEOUT 600 COST 500)
  add_test(NAME tsan.accelerated_blocks
    COMMAND ${CMAKE_COMMAND} -E env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
            ${TSAN_DIR}/unit_tsan --gtest_filter=Accelerated.ColumnBlocks*)
  set_tests_properties(tsan.accelerated_blocks PROPERTIES TIMEOUT 600 COST 400)
  set(OVRA_HAVE_TSAN ON)
endif()

find_program(OVRA_VALGRIND valgrind)
if(OVRA_MEMCHECK AND OVRA_VALGRIND AND OVRA_HAVE_OCTAVE AND OVRA_OCTAVE_CLI)
  add_test(NAME memcheck.octave
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/valgrind/memcheck.sh ${OVRA_VALGRIND}
            ${OVRA_OCTAVE_CLI} ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/octave
            ${CMAKE_BINARY_DIR}/memcheck)
  set_tests_properties(memcheck.octave PROPERTIES TIMEOUT 600 COST 900)
  set(OVRA_HAVE_MEMCHECK ON)
endif()

if(OVRA_REQUIRE_ALL)
  foreach(need OVRA_HAVE_SANITIZE OVRA_HAVE_FUZZ OVRA_HAVE_TSAN OVRA_HAVE_MEMCHECK)
    if(NOT ${need})
      message(FATAL_ERROR "OVRA_REQUIRE_ALL: ${need} is missing (run scripts/setup.sh)")
    endif()
  endforeach()
endif()
