# SPDX-License-Identifier: MIT
# GoogleTest for the test suite. A native build takes the system's (Debian:
# libgtest-dev); a cross build has no GoogleTest for its target, so it builds
# one from the sources that libgtest-dev ships in /usr/src/googletest.
# Sets molvane_gtest_found.
set(MOLVANE_GTEST_SOURCE "" CACHE PATH "Build GoogleTest from these sources instead of finding an installed one")
if(CMAKE_CROSSCOMPILING AND NOT MOLVANE_GTEST_SOURCE AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(MOLVANE_GTEST_SOURCE /usr/src/googletest)
endif()

if(MOLVANE_GTEST_SOURCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${MOLVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  set(molvane_gtest_found ON)
else()
  find_package(GTest QUIET)
  set(molvane_gtest_found ${GTest_FOUND})
endif()
