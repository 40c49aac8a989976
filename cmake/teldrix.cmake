# teldrix_library(NAME SOURCES ... DEPS ...): a static library rooted at the
# source tree, so that includes read "sdk/model/entity_ref.h".
function(teldrix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# teldrix_test(NAME SOURCES ... DEPS ... [LABELS ...] [WINDOWS]): one
# GoogleTest binary, registered with CTest as one test. The Windows tree
# builds only the tests marked WINDOWS: those of the platform layer.
function(teldrix_test name)
  cmake_parse_arguments(ARG "WINDOWS" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(WIN32 AND NOT ARG_WINDOWS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# teldrix_benchmark(NAME SOURCES ... DEPS ...): a Google Benchmark binary under
# bench/; benchmarks are run by scripts/bench.sh, never by CTest.
function(teldrix_benchmark name)
  if(NOT TELDRIX_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} base_alloc_count benchmark::benchmark_main)
endfunction()
