# Shared test helpers: sanitizer flags, GoogleTest binaries, fuzz targets.

set(ZOL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
set(ZOL_ETC_INSTALL_DIR "/etc" CACHE STRING "Where the files of /@unixroot/etc are installed")

# Environment for every test process: sanitizers stop at the first finding,
# and memory still allocated and unreachable at exit (or, in a fuzz run, after
# one input) is a finding too.
set(ZOL_TEST_ENV
    "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=1"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "LC_ALL=C"
    "TZ=UTC")
list(JOIN ZOL_TEST_ENV ";" ZOL_TEST_ENV_STR)

# zol_add_gtest(NAME SOURCES ... [LIBS ...])
function(zol_add_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "${ZOL_TEST_ENV_STR}"
      LABELS unit)
endfunction()

# zol_add_fuzzer(NAME SOURCES ... [LIBS ...] CORPUS dir)
# Builds a libFuzzer target (clang only) and registers a short CTest run on
# a scratch copy of the seed corpus, so the committed corpus never changes.
function(zol_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link ${ZOL_SANITIZER_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${ZOL_SANITIZER_FLAGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
  add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_COMMAND} -E env ${ZOL_TEST_ENV}
              ${CMAKE_SOURCE_DIR}/tests/fuzz/run_fuzzer.sh $<TARGET_FILE:${name}>
              ${work} ${A_CORPUS} ${ZOL_FUZZ_SECONDS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endfunction()
