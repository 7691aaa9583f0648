# Shared helpers for the project's own targets: warnings as errors on our code only.
function(vesket_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# vesket_test_paths(target NAME VALUE ...): each NAME becomes a macro naming VALUE (a path; generator
# expressions allowed) as a `const char*`, usable as `std::string(NAME)` or `execl(NAME, ...)`. The
# values are defined in one generated source per call, not on every compile line: compile lines then
# hold no path of the checkout, and ccache reuses the objects in another checkout of the same sources.
function(vesket_test_paths target)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_paths")
  list(GET ARGN 0 first)  # one header and source per call, named after its first macro
  set(decls "// Generated: paths the tests use; their values are in ${first}.cpp.\n#pragma once\n")
  set(defs "#include \"${first}.h\"\n")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name value)
    string(APPEND decls "extern \"C\" const char vesket_path_${name}[];\n#define ${name} (+vesket_path_${name})\n")
    string(APPEND defs "extern \"C\" const char vesket_path_${name}[] = R\"vesket_path(${value})vesket_path\";\n")
  endwhile()
  file(CONFIGURE OUTPUT "${dir}/${first}.h" CONTENT "${decls}")
  file(GENERATE OUTPUT "${dir}/${first}.cpp" CONTENT "${defs}")
  target_sources(${target} PRIVATE "${dir}/${first}.cpp")
  target_compile_options(${target} PRIVATE "SHELL:-include ${dir}/${first}.h")
endfunction()

# vesket_test(NAME name SOURCES ... LIBS ...): one GoogleTest executable registered with ctest.
# Tests find the official test vectors (testdata/ in the repository) through VESKET_TESTDATA_DIR and
# the checkout through VESKET_SOURCE_DIR.
function(vesket_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  vesket_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  vesket_test_paths(${T_NAME} VESKET_TESTDATA_DIR "${VESKET_TESTDATA_DIR}" VESKET_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator (Wine) each program runs once with all its cases, not one process per case.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 1800)
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 600)
  endif()
endfunction()
