# Shared helpers for the project's own targets: warnings as errors on our code only.
function(vesket_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# vesket_test(NAME name SOURCES ... LIBS ...): one GoogleTest executable registered with ctest.
# Tests find the official test vectors (testdata/ in the repository) through VESKET_TESTDATA_DIR.
function(vesket_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  vesket_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE VESKET_TESTDATA_DIR="${VESKET_TESTDATA_DIR}"
                                                VESKET_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 600)
endfunction()
