# Shared build settings: warnings for our own code, sanitizers, and the
# helpers every library and test uses.

set(TAVRO_WARNINGS -Wall -Wextra -Werror)
# GCC 12 reports std::string concatenation as overlapping memcpy at -O2 and
# above (a false positive inside libstdc++).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TAVRO_WARNINGS -Wno-restrict)
endif()

# GCC starts collecting its heap at RAM/8, at most 128 MB; most of our files
# pass that, and letting the heap grow to 1 GB first saves about a tenth of
# the compile time. The code is the same; each job takes some 150-400 MB more.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=1048576)
endif()

if(TAVRO_SANITIZE AND TAVRO_SANITIZE_THREAD)
  message(FATAL_ERROR "TAVRO_SANITIZE and TAVRO_SANITIZE_THREAD cannot be combined; use one build folder for each")
endif()
# The sanitized builds are for finding faults, not for speed: -O1 compiles in
# about half the time of -O2, and line tables are all a report's stack needs.
if(TAVRO_SANITIZE OR TAVRO_SANITIZE_THREAD)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endif()
if(TAVRO_SANITIZE)
  set(TAVRO_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${TAVRO_SAN_FLAGS})
  add_link_options(${TAVRO_SAN_FLAGS})
endif()
if(TAVRO_SANITIZE_THREAD)
  set(TAVRO_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${TAVRO_SAN_FLAGS})
  add_link_options(${TAVRO_SAN_FLAGS})
  # GCC's flow analysis under -fsanitize=thread reports moved-from variants
  # as maybe uninitialised; the Release and ASan builds keep the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND TAVRO_WARNINGS -Wno-maybe-uninitialized)
  endif()
endif()

# Every sanitizer stops at its first report, so a report fails its test. The
# end-to-end harness hands these on to the server it starts.
set(TAVRO_SAN_TEST_ENV
  "ASAN_OPTIONS=abort_on_error=1:detect_leaks=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# tavro_library(<name> SOURCES ... [DEPS ...])
function(tavro_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TAVRO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Test files parse GoogleTest, GoogleMock and the JSON library and
# instantiate much the same templates; compiled eight to a unit, the test
# programs build in about half the time. Names at file scope must then
# differ across a program's files. GCC takes a type of a file's anonymous
# namespace inside a header's template as a possible ODR clash unless the
# file is the one being compiled, which no test file is in such a unit.
function(tavro_test_code name)
  target_compile_options(${name} PRIVATE ${TAVRO_WARNINGS})
  if(TAVRO_UNITY_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# tavro_test_library(<name> SOURCES ... [DEPS ...]): helpers that several
# test programs link, compiled once instead of once in each.
function(tavro_test_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest)
  tavro_test_code(${name})
endfunction()

# tavro_test(<name> SOURCES ... [DEPS ...]): one GoogleTest program; each
# test case becomes its own CTest entry.
function(tavro_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  tavro_test_code(${name})
  if(TAVRO_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 TEST_LIST ${name}_TESTS)
  # The environment is set by a script that ctest reads after discovery:
  # through gtest_discover_tests' PROPERTIES a list of several variables
  # arrives split, and only the first one is set.
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${env_script}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${TAVRO_SAN_TEST_ENV}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
endfunction()
