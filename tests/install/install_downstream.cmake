# One step of the install test, run with `cmake -DSTEP=<step> ... -P`:
#   stage         install the build into a staging prefix, move the tree (an
#                 install must not depend on where it was made) and check it
#   find_package  configure, build and run the downstream project from it
#   pkg_config    compile and run the same program with pkg-config's flags
#                 and the run path pkg-config names, as the README shows
#   examples      build examples/ from the install, as the README shows, and
#                 run its tests
#   add_subdirectory  configure and build a parent project that takes this
#                 checkout in with add_subdirectory (needs no install)
# Any failure ends the step with FATAL_ERROR, which fails the test.

cmake_minimum_required(VERSION 3.25)

set(prefix ${STEP_WORK_DIR}/prefix)
set(libdir ${prefix}/${STEP_LIBDIR})

# A sanitized library leaves the sanitizer runtime to the executable, so the
# downstream program is built with the same sanitizers.
set(sanitize_flags "")
if(STEP_SANITIZE)
  set(sanitize_flags "-fsanitize=${STEP_SANITIZE} -fno-omit-frame-pointer")
  if(STEP_SANITIZE MATCHES "undefined")
    string(APPEND sanitize_flags " -fno-sanitize-recover=all")
  endif()
endif()
# A fuzzing build's libraries call libFuzzer's coverage hooks, which only an
# executable built with the same instrumentation provides.
if(STEP_FUZZERS)
  string(APPEND sanitize_flags " -fsanitize=fuzzer-no-link")
endif()
set(warning_flags "-Wall -Wextra -Werror")

# Seconds for one command; a build of the whole libraries takes longer.
set(step_timeout 180)

function(run_checked what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    TIMEOUT ${step_timeout})
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${what} failed (${result}):\n${ARGN}\n${output}")
  endif()
  message(STATUS "${what}: ok")
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

function(run_downstream program)
  run_checked("running ${program}" ${program})
  message("${step_output}")
  if(NOT step_output MATCHES "downstream: ok")
    message(FATAL_ERROR "${program} did not report success")
  endif()
endfunction()

if(STEP STREQUAL "stage")
  set(stage ${STEP_WORK_DIR}/stage)
  file(REMOVE_RECURSE ${STEP_WORK_DIR})
  run_checked("cmake --install" ${CMAKE_COMMAND} --install ${STEP_BUILD_DIR} --prefix ${stage})
  file(RENAME ${stage} ${prefix})
  # The programs find the moved libraries through their own run path.
  if(STEP_WITH_TOOLS)
    run_checked("running the installed orbatune"
      ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/bin/orbatune --help)
  endif()

  set(interface_headers ${prefix}/include/aidl/vendor/zorvik/hardware/orbatune)
  set(expected
    ${prefix}/include/android/binder_auto_utils.h
    ${prefix}/include/android/binder_ibinder.h
    ${prefix}/include/android/binder_interface_utils.h
    ${prefix}/include/android/binder_parcel.h
    ${prefix}/include/android/binder_parcel_utils.h
    ${prefix}/include/android/binder_stability.h
    ${prefix}/include/android/binder_status.h
    ${prefix}/include/binder_host.h
    ${interface_headers}/BnTarvoAidlInterface.h
    ${interface_headers}/BpTarvoAidlInterface.h
    ${interface_headers}/ConfigsAidl.h
    ${interface_headers}/ITarvoAidlInterface.h
    ${interface_headers}/StatusAidl.h
    ${interface_headers}/fuzzing/TarvoServiceFuzzer.h
    ${libdir}/liborbatune_fuzzing.a
    ${libdir}/liborbatune_fuzzing_replay.a
    ${libdir}/cmake/orbatune/OrbatuneFuzzing.cmake
    ${libdir}/libbinder_ndk.so
    ${libdir}/vendor.zorvik.hardware.orbatune-V1-ndk.so
    ${libdir}/cmake/orbatune/orbatuneConfig.cmake
    ${libdir}/cmake/orbatune/orbatuneConfigVersion.cmake
    ${libdir}/cmake/orbatune/orbatuneTargets.cmake
    ${libdir}/pkgconfig/binder_ndk.pc
    ${libdir}/pkgconfig/vendor.zorvik.hardware.orbatune-V1-ndk.pc)
  if(STEP_WITH_TESTING)
    list(APPEND expected
      ${interface_headers}/testing/FakeTarvoService.h
      ${interface_headers}/testing/MockTarvoAidlInterface.h
      ${libdir}/liborbatune_testing.a
      ${libdir}/cmake/orbatune/orbatuneTestingTargets.cmake)
  endif()
  if(STEP_WITH_TOOLS)
    list(APPEND expected
      ${prefix}/bin/orbatune
      ${prefix}/bin/orbatune-service
      ${prefix}/etc/vintf/manifest/vendor.zorvik.hardware.orbatune-service.xml)
  endif()
  foreach(file IN LISTS expected)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()

  # The installed headers are exactly the public ones: those of the runtime,
  # those of the interface library and those the build generated; nothing is
  # missing and nothing private comes along.
  set(public_header_roots
    ${STEP_SOURCE_DIR}/runtime/include ${STEP_SOURCE_DIR}/include ${STEP_BUILD_DIR}/generated/include
    ${STEP_SOURCE_DIR}/fuzzing/include)
  if(STEP_WITH_TESTING)
    list(APPEND public_header_roots ${STEP_SOURCE_DIR}/testing/include)
  endif()
  set(public_headers "")
  foreach(root IN LISTS public_header_roots)
    file(GLOB_RECURSE found RELATIVE ${root} ${root}/*.h)
    list(APPEND public_headers ${found})
  endforeach()
  file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/include ${prefix}/include/*)
  list(SORT public_headers)
  list(SORT installed_headers)
  if(NOT public_headers STREQUAL installed_headers)
    set(missing ${public_headers})
    set(extra ${installed_headers})
    if(installed_headers)
      list(REMOVE_ITEM missing ${installed_headers})
    endif()
    if(public_headers)
      list(REMOVE_ITEM extra ${public_headers})
    endif()
    message(FATAL_ERROR "installed headers differ from the public ones\n"
      "missing: ${missing}\nnot public: ${extra}")
  endif()

  # A path into the source or build tree would still resolve here, so look
  # for one rather than trust that the moved tree works.
  file(GLOB_RECURSE package_files ${libdir}/cmake/*.cmake ${libdir}/pkgconfig/*.pc)
  foreach(file IN LISTS package_files)
    file(READ ${file} content)
    foreach(tree IN ITEMS ${STEP_SOURCE_DIR} ${STEP_BUILD_DIR} ${stage})
      string(FIND "${content}" "${tree}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "${file} refers to ${tree}")
      endif()
    endforeach()
  endforeach()

  # The interface library must find libbinder_ndk.so beside itself, and no
  # installed library may keep a path into the build tree.
  if(STEP_READELF)
    foreach(library IN ITEMS libbinder_ndk.so vendor.zorvik.hardware.orbatune-V1-ndk.so)
      run_checked("readelf ${library}" ${STEP_READELF} -d ${libdir}/${library})
      set(rpath "")
      if(step_output MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[([^\n]*)\\]")
        set(rpath "${CMAKE_MATCH_2}")
      endif()
      string(FIND "${rpath}" "${STEP_BUILD_DIR}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "${library} keeps the build tree in its run path: ${rpath}")
      endif()
      if(library MATCHES "^vendor" AND NOT rpath STREQUAL "$ORIGIN")
        message(FATAL_ERROR "${library} has run path '${rpath}', expected '$ORIGIN'")
      endif()
    endforeach()
  endif()

elseif(STEP STREQUAL "find_package")
  set(build ${STEP_WORK_DIR}/find_package)
  file(REMOVE_RECURSE ${build})
  run_checked("configuring the downstream project"
    ${CMAKE_COMMAND} -S ${STEP_DOWNSTREAM_DIR} -B ${build} -G ${STEP_GENERATOR}
      -DCMAKE_BUILD_TYPE=${STEP_BUILD_TYPE}
      -DCMAKE_C_COMPILER=${STEP_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${STEP_CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${sanitize_flags}"
      "-DCMAKE_CXX_FLAGS=${sanitize_flags}"
      "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}"
      -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
      -DEXPECTED_PACKAGE_DIR=${libdir}/cmake/orbatune
      -DEXPECT_TESTING=${STEP_WITH_TESTING})
  run_checked("building the downstream project" ${CMAKE_COMMAND} --build ${build})
  run_downstream(${build}/downstream)
  # The user's unit test with the installed test doubles, and the user's
  # service fuzzer made by orbatune_add_service_fuzzer, replaying a seed.
  if(STEP_WITH_TESTING)
    run_downstream(${build}/downstream_testing)
  endif()
  set(fuzz_runner "")
  if(STEP_CXX_COMPILER MATCHES "clang")
    set(fuzz_runner -runs=0)
  endif()
  run_checked("replaying the downstream fuzzer's seed"
    ${build}/downstream_fuzzer ${fuzz_runner} ${STEP_DOWNSTREAM_DIR}/fuzz_seeds)
  if(NOT step_output MATCHES "downstream fuzzer: called")
    message(FATAL_ERROR "the downstream fuzzer's service was not called:\n${step_output}")
  endif()

elseif(STEP STREQUAL "pkg_config")
  if(NOT STEP_PKG_CONFIG)
    message("SKIPPED: pkg-config was not found when the build was configured")
    return()
  endif()
  set(build ${STEP_WORK_DIR}/pkg_config)
  file(REMOVE_RECURSE ${build})
  file(MAKE_DIRECTORY ${build})
  # Only the installed .pc files are visible, so Requires must resolve there.
  set(pkg_config ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_PATH
    PKG_CONFIG_LIBDIR=${libdir}/pkgconfig ${STEP_PKG_CONFIG})
  set(package vendor.zorvik.hardware.orbatune-V1-ndk)
  run_checked("pkg-config --cflags" ${pkg_config} --cflags ${package})
  separate_arguments(cflags UNIX_COMMAND "${step_output}")
  run_checked("pkg-config --libs" ${pkg_config} --libs ${package})
  separate_arguments(libs UNIX_COMMAND "${step_output}")
  # The run path as the README shows it: the directory pkg-config names,
  # so that the program finds the libraries when it starts.
  run_checked("pkg-config --variable=libdir" ${pkg_config} --variable=libdir ${package})
  string(STRIP "${step_output}" pc_libdir)
  separate_arguments(common_flags UNIX_COMMAND "${warning_flags} ${sanitize_flags}")

  run_checked("compiling main.cpp"
    ${STEP_CXX_COMPILER} -std=c++17 ${common_flags} ${cflags}
      -c ${STEP_DOWNSTREAM_DIR}/main.cpp -o ${build}/main.o)
  run_checked("compiling c_api.c"
    ${STEP_C_COMPILER} -std=c11 ${common_flags} ${cflags}
      -c ${STEP_DOWNSTREAM_DIR}/c_api.c -o ${build}/c_api.o)
  separate_arguments(link_flags UNIX_COMMAND "${sanitize_flags}")
  run_checked("linking"
    ${STEP_CXX_COMPILER} ${link_flags} ${build}/main.o ${build}/c_api.o ${libs}
      -Wl,-rpath,${pc_libdir} -o ${build}/downstream)
  # Started with a clean environment, so nothing but that run path can make
  # the libraries found.
  run_checked("running the pkg-config program"
    ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${build}/downstream)
  message("${step_output}")
  if(NOT step_output MATCHES "downstream: ok")
    message(FATAL_ERROR "the pkg-config program did not report success")
  endif()

elseif(STEP STREQUAL "examples")
  set(build ${STEP_WORK_DIR}/examples)
  file(REMOVE_RECURSE ${build})
  run_checked("configuring the examples"
    ${CMAKE_COMMAND} -S ${STEP_SOURCE_DIR}/examples -B ${build} -G ${STEP_GENERATOR}
      -DCMAKE_BUILD_TYPE=${STEP_BUILD_TYPE}
      -DCMAKE_C_COMPILER=${STEP_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${STEP_CXX_COMPILER}
      "-DCMAKE_CXX_FLAGS=${sanitize_flags} ${warning_flags}"
      "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}"
      -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
  run_checked("building the examples" ${CMAKE_COMMAND} --build ${build})
  run_checked("testing the examples"
    ${STEP_CTEST} --test-dir ${build} --output-on-failure --no-tests=error)
  message("${step_output}")

elseif(STEP STREQUAL "add_subdirectory")
  # Beside the work directory, which the stage step removes whenever it runs.
  set(build ${STEP_WORK_DIR}-add_subdirectory)
  file(REMOVE_RECURSE ${build})
  set(step_timeout 840)
  run_checked("configuring the parent project"
    ${CMAKE_COMMAND} -S ${STEP_SOURCE_DIR}/tests/install/parent -B ${build} -G ${STEP_GENERATOR}
      -DCMAKE_BUILD_TYPE=${STEP_BUILD_TYPE}
      -DCMAKE_C_COMPILER=${STEP_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${STEP_CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${sanitize_flags}"
      "-DCMAKE_CXX_FLAGS=${sanitize_flags}"
      "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}"
      -DORBATUNE_SOURCE_DIR=${STEP_SOURCE_DIR}
      -DDOWNSTREAM_DIR=${STEP_DOWNSTREAM_DIR})
  run_checked("building the parent project" ${CMAKE_COMMAND} --build ${build} --target parent)
  run_downstream(${build}/parent)

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
