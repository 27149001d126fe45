# The fuzz targets, defined once for both ways of building them:
#
#   orbatune_fuzz_targets(libfuzzer)  <name>_fuzzer, linked with libFuzzer
#                                     (clang, -fsanitize=fuzzer); used by
#                                     fuzz/CMakeLists.txt and scripts/ci/fuzz.sh
#   orbatune_fuzz_targets(replay)     <name>_fuzzer_replay, the same target with
#                                     a plain main that replays files, and the
#                                     test fuzz.<name> replaying
#                                     fuzz/corpus/<name>/, and
#                                     fuzz_corpus_writer, which writes the
#                                     seeds; used by tests/fuzz/CMakeLists.txt,
#                                     any compiler

set(ORBATUNE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

function(_orbatune_fuzz_harness)
  # Both engines may be built in one tree; the harness is made once.
  if(TARGET orbatune_fuzz_frames)
    return()
  endif()

  # The transport's stream parser and encoder are internal to libbinder_ndk.so
  # (hidden by its version script), so the frame fuzzer links the socket layer.
  add_library(orbatune_fuzz_frames STATIC ${ORBATUNE_FUZZ_DIR}/harness/FrameStream.cpp)
  target_include_directories(orbatune_fuzz_frames PUBLIC ${ORBATUNE_FUZZ_DIR})
  target_link_libraries(orbatune_fuzz_frames PUBLIC runtime_socket)

  add_library(orbatune_fuzz_parcels STATIC
    ${ORBATUNE_FUZZ_DIR}/harness/ParcelBytes.cpp
    ${ORBATUNE_FUZZ_DIR}/harness/ParcelReads.cpp)
  target_include_directories(orbatune_fuzz_parcels PUBLIC ${ORBATUNE_FUZZ_DIR})
  target_link_libraries(orbatune_fuzz_parcels PUBLIC binder_ndk)

  add_library(orbatune_fuzz_interface STATIC
    ${ORBATUNE_FUZZ_DIR}/harness/FuzzService.cpp
    ${ORBATUNE_FUZZ_DIR}/harness/ScriptedBinder.cpp)
  # The dispatch fuzzer drives the service through the users' fuzzing driver.
  target_link_libraries(orbatune_fuzz_interface
    PUBLIC orbatune_fuzz_parcels orbatune_interface orbatune::fuzzing)

  # A real connection, through the runtime's registry and thread pool.
  add_library(orbatune_fuzz_socket STATIC ${ORBATUNE_FUZZ_DIR}/harness/SocketPeer.cpp)
  target_link_libraries(orbatune_fuzz_socket PUBLIC orbatune_fuzz_interface)

  # The VINTF fragment parser is internal too: the process layer holds it.
  add_library(orbatune_fuzz_vintf INTERFACE)
  target_include_directories(orbatune_fuzz_vintf INTERFACE ${ORBATUNE_FUZZ_DIR})
  target_link_libraries(orbatune_fuzz_vintf INTERFACE runtime_process)
endfunction()

# orbatune_add_fuzzer(<name> <engine> <libraries>...)
function(orbatune_add_fuzzer name engine)
  set(source ${ORBATUNE_FUZZ_DIR}/${name}_fuzzer.cpp)
  if(engine STREQUAL "libfuzzer")
    set(target ${name}_fuzzer)
    add_executable(${target} ${source})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    set(target ${name}_fuzzer_replay)
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE orbatune::fuzzing_replay)
    add_test(NAME fuzz.${name}
      COMMAND ${target} ${ORBATUNE_FUZZ_DIR}/corpus/${name})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300)
  endif()
  target_include_directories(${target} PRIVATE ${ORBATUNE_FUZZ_DIR})
  target_link_libraries(${target} PRIVATE ${ARGN})
endfunction()

function(orbatune_fuzz_targets engine)
  if(NOT engine MATCHES "^(libfuzzer|replay)$")
    message(FATAL_ERROR "orbatune_fuzz_targets: engine is libfuzzer or replay, not '${engine}'")
  endif()
  _orbatune_fuzz_harness()

  orbatune_add_fuzzer(frame ${engine} orbatune_fuzz_frames)
  orbatune_add_fuzzer(parcel ${engine} orbatune_fuzz_parcels)
  orbatune_add_fuzzer(records ${engine} orbatune_fuzz_interface)
  orbatune_add_fuzzer(dispatch ${engine} orbatune_fuzz_interface)
  orbatune_add_fuzzer(proxy ${engine} orbatune_fuzz_interface)
  orbatune_add_fuzzer(vintf_fragment ${engine} orbatune_fuzz_vintf)
  orbatune_add_fuzzer(socket ${engine} orbatune_fuzz_socket)
  # Renews the seeds: fuzz_corpus_writer fuzz/corpus
  if(engine STREQUAL "replay")
    add_executable(fuzz_corpus_writer ${ORBATUNE_FUZZ_DIR}/CorpusWriter.cpp)
    target_link_libraries(fuzz_corpus_writer PRIVATE orbatune_fuzz_socket orbatune_fuzz_frames)
  endif()
endfunction()
