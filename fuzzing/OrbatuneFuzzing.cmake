# orbatune_add_service_fuzzer(<target> SOURCES <file>... [LIBRARIES <lib>...]
#                             [CORPUS <dir>])
#
# Makes <target>, a fuzz target of a service of ITarvoAidlInterface: SOURCES
# hold LLVMFuzzerTestOneInput, which hands its input to fuzzTarvoService
# (aidl/vendor/zorvik/hardware/orbatune/fuzzing/TarvoServiceFuzzer.h), and the
# service's own sources or, through LIBRARIES, its libraries.
#
# With clang it is a libFuzzer program (-fsanitize=fuzzer; SOURCES are
# instrumented for coverage, a library of the service should be built with
# -fsanitize=fuzzer-no-link to be): run it as `<target> <corpus dir>`. With
# other compilers its main replays the files and directories it is given, so
# the same target runs a corpus as a regression test.
#
# With CORPUS, the test <target>.corpus replays that directory once (ctest;
# needs enable_testing()).
function(orbatune_add_service_fuzzer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CORPUS" "SOURCES;LIBRARIES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "orbatune_add_service_fuzzer(${target}): SOURCES is required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
      "orbatune_add_service_fuzzer(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE orbatune::fuzzing ${arg_LIBRARIES})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # libFuzzer reads a directory as its corpus; -runs=0 stops once every
    # file of it has run.
    set(replay_args -runs=0)
  else()
    target_link_libraries(${target} PRIVATE orbatune::fuzzing_replay)
    set(replay_args "")
  endif()

  if(arg_CORPUS)
    add_test(NAME ${target}.corpus COMMAND ${target} ${replay_args} ${arg_CORPUS})
    set_tests_properties(${target}.corpus PROPERTIES TIMEOUT 300)
  endif()
endfunction()
