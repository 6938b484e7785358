# SPDX-License-Identifier: MIT
# The body of the cross toolchain files: Debian's cross compiler for
# molvane_cross_triple, the target's libraries under /usr/TRIPLE, and the
# tests run under qemu-user (molvane_cross_qemu), which CTest and the
# end-to-end tests put in front of every program of the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${molvane_cross_processor})
set(CMAKE_C_COMPILER ${molvane_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${molvane_cross_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${molvane_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${molvane_cross_qemu} -L /usr/${molvane_cross_triple})
