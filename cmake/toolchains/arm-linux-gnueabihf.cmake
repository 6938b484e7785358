# SPDX-License-Identifier: MIT
# Cross build for armhf (32-bit little-endian, hard float): g++-arm-linux-gnueabihf, tests under qemu-arm.
set(molvane_cross_triple arm-linux-gnueabihf)
set(molvane_cross_processor armv7)
set(molvane_cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
