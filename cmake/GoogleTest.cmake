# SPDX-License-Identifier: MIT
# GoogleTest for the test suite. A native build takes the system's (Debian:
# libgtest-dev) when a test program links against it with this compiler and
# C++ library. Otherwise, and in a cross build, which has no GoogleTest for
# its target, it builds one from sources: MOLVANE_GTEST_SOURCE, by default
# the ones libgtest-dev ships in /usr/src/googletest. (Debian's libgtest is
# built against libstdc++, so clang with -stdlib=libc++ takes this path.)
# Sets molvane_gtest_found.
set(MOLVANE_GTEST_SOURCE "" CACHE PATH "Build GoogleTest from these sources instead of using an installed one")
set(molvane_gtest_default_source /usr/src/googletest)

if(NOT MOLVANE_GTEST_SOURCE AND NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
  if(GTest_FOUND)
    set(probe_dir ${CMAKE_BINARY_DIR}/gtest-probe)
    file(WRITE ${probe_dir}/probe.cpp "#include <gtest/gtest.h>\nTEST(Probe, Links) { EXPECT_EQ(1, 1); }\n")
    try_compile(molvane_installed_gtest_links ${probe_dir}/build
      SOURCES ${probe_dir}/probe.cpp
      LINK_LIBRARIES GTest::gtest_main
      CXX_STANDARD 20)
    if(molvane_installed_gtest_links)
      set(molvane_gtest_found ON)
      return()
    endif()
    message(STATUS "The installed GoogleTest does not link with this compiler; building it from sources")
  endif()
endif()

set(gtest_source ${MOLVANE_GTEST_SOURCE})
if(NOT gtest_source AND EXISTS ${molvane_gtest_default_source}/CMakeLists.txt)
  set(gtest_source ${molvane_gtest_default_source})
endif()
if(gtest_source)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${gtest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  set(molvane_gtest_found ON)
else()
  set(molvane_gtest_found OFF)
endif()
