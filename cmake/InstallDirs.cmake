# Where things go under the install prefix. Included by Install.cmake and by
# the install test, which is configured before it.
include(GNUInstallDirs)

# Libraries go to P/lib whatever GNUInstallDirs would pick for this host, so
# that the layout is the same on every distribution.
set(ORBATUNE_INSTALL_LIBDIR "lib" CACHE STRING
  "Directory under the install prefix for the libraries, the CMake package and the pkg-config files")
set(ORBATUNE_INSTALL_CMAKEDIR "${ORBATUNE_INSTALL_LIBDIR}/cmake/orbatune")
set(ORBATUNE_INSTALL_PKGCONFIGDIR "${ORBATUNE_INSTALL_LIBDIR}/pkgconfig")
