# Where things go under the install prefix. Included by Install.cmake and by
# the install test, which is configured before it.
include(GNUInstallDirs)

# Libraries go to P/lib whatever GNUInstallDirs would pick for this host, so
# that the layout is the same on every distribution.
set(ORBATUNE_INSTALL_LIBDIR "lib" CACHE STRING
  "Directory under the install prefix for the libraries, the CMake package and the pkg-config files")
set(ORBATUNE_INSTALL_CMAKEDIR "${ORBATUNE_INSTALL_LIBDIR}/cmake/orbatune")
set(ORBATUNE_INSTALL_PKGCONFIGDIR "${ORBATUNE_INSTALL_LIBDIR}/pkgconfig")

# VINTF manifest fragments, as a device keeps them in /vendor/etc/vintf/manifest:
# the example service's fragment is installed there, and the runtime reads
# that directory (its full path as configured) unless BINDER_HOST_VINTF_DIR
# names another.
set(ORBATUNE_INSTALL_VINTFDIR "${CMAKE_INSTALL_SYSCONFDIR}/vintf/manifest")
set(ORBATUNE_INSTALL_VINTF_DIR_FULL "${CMAKE_INSTALL_FULL_SYSCONFDIR}/vintf/manifest")
