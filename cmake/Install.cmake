# Installation: headers, the libraries, a CMake package and pkg-config files.
#
# Everything installed is relative to the prefix given at install time
# (`cmake --install <build> --prefix P`), so an installed tree can be moved.

include(CMakePackageConfigHelpers)

include(${CMAKE_CURRENT_LIST_DIR}/InstallDirs.cmake)

# The interface library and the generated header come in a later step of the
# build; until they exist, only the runtime is installed.
set(_orbatune_install_targets "")
if(TARGET binder_ndk)
  list(APPEND _orbatune_install_targets binder_ndk)
endif()
if(TARGET orbatune_interface)
  list(APPEND _orbatune_install_targets orbatune_interface)
  set_target_properties(orbatune_interface PROPERTIES
    EXPORT_NAME interface
    # The interface library finds libbinder_ndk.so beside itself.
    INSTALL_RPATH "$ORIGIN")
endif()

# The fuzzing driver and the replay main of a fuzz target.
foreach(target IN ITEMS orbatune_fuzzing orbatune_fuzzing_replay)
  if(TARGET ${target})
    list(APPEND _orbatune_install_targets ${target})
  endif()
endforeach()

if(NOT _orbatune_install_targets)
  return()
endif()

install(TARGETS ${_orbatune_install_targets}
  EXPORT orbatuneTargets
  LIBRARY DESTINATION ${ORBATUNE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${ORBATUNE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# android/*.h and the host-only binder_host.h.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/runtime/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

if(TARGET orbatune_interface)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
  # The header that carries the interface hash is derived by the build.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/generated/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
endif()

if(TARGET orbatune_fuzzing)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/fuzzing/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
  install(FILES ${PROJECT_SOURCE_DIR}/fuzzing/OrbatuneFuzzing.cmake
    DESTINATION ${ORBATUNE_INSTALL_CMAKEDIR})
endif()

install(EXPORT orbatuneTargets
  NAMESPACE orbatune::
  DESTINATION ${ORBATUNE_INSTALL_CMAKEDIR})

# The test doubles need GoogleMock where they are used too, so they are a
# set of targets of their own that the package loads only when it finds
# GoogleMock (the `testing` component).
if(TARGET orbatune_testing)
  install(TARGETS orbatune_testing
    EXPORT orbatuneTestingTargets
    ARCHIVE DESTINATION ${ORBATUNE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/testing/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
  install(EXPORT orbatuneTestingTargets
    NAMESPACE orbatune::
    DESTINATION ${ORBATUNE_INSTALL_CMAKEDIR})
endif()

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/orbatuneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/orbatuneConfig.cmake
  INSTALL_DESTINATION ${ORBATUNE_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/orbatuneConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/orbatuneConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/orbatuneConfigVersion.cmake
  DESTINATION ${ORBATUNE_INSTALL_CMAKEDIR})

# The .pc files locate the prefix from their own directory (pcfiledir), so
# they stay right when the prefix given at install time differs from the one
# configured, or the installed tree is moved.
file(RELATIVE_PATH ORBATUNE_PC_PREFIX_FROM_PCFILEDIR
  "/${ORBATUNE_INSTALL_PKGCONFIGDIR}" "/")
string(REGEX REPLACE "/$" "" ORBATUNE_PC_PREFIX_FROM_PCFILEDIR "${ORBATUNE_PC_PREFIX_FROM_PCFILEDIR}")

set(_orbatune_pc_templates binder_ndk)
if(TARGET orbatune_interface)
  list(APPEND _orbatune_pc_templates vendor.zorvik.hardware.orbatune-V1-ndk)
endif()
foreach(pc IN LISTS _orbatune_pc_templates)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${ORBATUNE_INSTALL_PKGCONFIGDIR})
endforeach()
