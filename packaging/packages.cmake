# SPDX-License-Identifier: MIT
# The Debian packages (cpack -G DEB, the "package" workflow preset), one per
# install component:
#   molvane          the program                                    (cli)
#   libmolvane1      the shared library, libmolvane.so.1             (lib)
#   libmolvane-dev   header, .so link, static library, molvane.pc,
#                    CMake package, molvane(3)                      (dev)
#   python3-molvane  the Python module over libmolvane1             (python)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli lib dev python)
set(CPACK_PACKAGE_NAME molvane)
set(CPACK_PACKAGE_CONTACT "molvane developers <dev@molvane.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(molvane_deb_version ${PROJECT_VERSION})

set(CPACK_DEBIAN_CLI_PACKAGE_NAME molvane)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_CLI_DESCRIPTION "convert RIFF/WAVE recordings to the Molvane layout
molvane rewrites one RIFF/WAVE recording into the Molvane layout: the
input's RIFF header and format chunk unchanged, a receiver chunk with a
34-byte payload (carried over from the input's own receiver chunk), then the
sample data. It takes 8, 16 and 24-bit PCM and 32-bit float, mono or stereo.
.
It is meant for people who prepare recordings for Molvane receivers, one
file at a time or thousands in a batch script: it reads each file once in a
fixed amount of memory, copies the samples at about the speed of copying the
file, and reports in its message and exit status every refused input, every
read error and every write, flush or close of the output that fails (a disk
that is full as molvane writes, a file-size limit).")

set(molvane_library_text "The library converts RIFF/WAVE recordings to the Molvane layout, as the
molvane program does, from one file descriptor to another or through a
caller's read and write callbacks (memory, sockets), in a fixed amount of
memory and with no state shared between conversions.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libmolvane1)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# shlibs, so that programs built against it depend on it (at least this
# version: the interface only grows within a SONAME), and an ldconfig
# trigger, as dh_makeshlibs writes them. (CPack's own shlibs come with
# maintainer scripts that run ldconfig, which Debian replaced by the trigger.)
configure_file(${CMAKE_CURRENT_LIST_DIR}/libmolvane1/shlibs.in ${PROJECT_BINARY_DIR}/libmolvane1/shlibs @ONLY)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/libmolvane1/shlibs ${CMAKE_CURRENT_LIST_DIR}/libmolvane1/triggers)
set(CPACK_COMPONENT_LIB_DESCRIPTION "convert RIFF/WAVE recordings to the Molvane layout (library)
${molvane_library_text}
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmolvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libmolvane1 (= ${molvane_deb_version})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "convert RIFF/WAVE recordings to the Molvane layout (development files)
${molvane_library_text}
.
This package holds the C header, the static library, the pkg-config file,
the CMake package and the manual page molvane(3).")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-molvane)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libmolvane1 (>= ${molvane_deb_version})")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "convert RIFF/WAVE recordings to the Molvane layout (Python 3)
${molvane_library_text}
.
This package holds the Python 3 module molvane, which calls the library
through ctypes.")

# Stripped binaries; the debug symbols of the program and of the shared
# library go to molvane-dbgsym and libmolvane1-dbgsym, made beside them.
# (CPack's own debug package lists its files under absolute paths in
# md5sums.)
set(CPACK_STRIP_FILES ON)
set(CPACK_MOLVANE_BINARY ${PROJECT_BINARY_DIR}/molvane)
set(CPACK_MOLVANE_LIBRARY ${PROJECT_BINARY_DIR}/lib/libmolvane.so.${PROJECT_VERSION})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack-post-build.cmake)
# Reproducible: every time stamp in the packages is the last commit's.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-config.cmake)
set(CPACK_MOLVANE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
