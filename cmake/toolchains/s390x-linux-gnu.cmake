# SPDX-License-Identifier: MIT
# Cross build for s390x (64-bit big-endian): g++-s390x-linux-gnu, tests under qemu-s390x.
set(molvane_cross_triple s390x-linux-gnu)
set(molvane_cross_processor s390x)
set(molvane_cross_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
