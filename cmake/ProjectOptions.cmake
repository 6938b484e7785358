# SPDX-License-Identifier: MIT
# Build settings for the project's own targets, as INTERFACE libraries that
# each target links: third-party code (GoogleTest, Benchmark) stays untouched.

add_library(molvane_warnings INTERFACE)
target_compile_options(molvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor)
if(MOLVANE_WARNINGS_AS_ERRORS)
  target_compile_options(molvane_warnings INTERFACE -Werror)
endif()

add_library(molvane_sanitizers INTERFACE)
if(MOLVANE_SANITIZE)
  # Without the dynamic-type check (vptr): it reads the run-time type
  # information that the program is built without (molvane_no_runtime).
  target_compile_options(molvane_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(molvane_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
if(MOLVANE_BUILD_FUZZ)
  # Coverage for libFuzzer in all the project's code, so that it is guided by
  # the conversion's branches and not only by those of the fuzz target.
  target_compile_options(molvane_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()

# The program proper (convert/ and cli/, not the tests): without the kernel
# copy it is held to POSIX and the C++ standard library, so that a use of
# anything else fails to compile here rather than on a system without it.
add_library(molvane_portable INTERFACE)
if(NOT MOLVANE_KERNEL_COPY)
  # POSIX.1-2008 with its X/Open System Interfaces, where SIGXFSZ is.
  target_compile_options(molvane_portable INTERFACE -U_GNU_SOURCE)
  target_compile_definitions(molvane_portable INTERFACE _XOPEN_SOURCE=700)
endif()

# The program and the library are C++ without the parts that need the C++
# runtime library at run time: no exceptions (nothing in them throws; an
# allocation that fails is an outcome of its own) and no run-time type
# information. The program then loads the C library alone (the test
# portable.runtime_libraries holds it to that): its start costs what a C
# program's does. The tests, which use GoogleTest, keep both.
add_library(molvane_no_runtime INTERFACE)
target_compile_options(molvane_no_runtime INTERFACE -fno-exceptions -fno-rtti)
# A library named on the link line that nothing uses is not loaded at start
# (g++ names libstdc++, libm and libgcc_s whatever the program uses), and the
# compiler's helper routines (integer division on 32-bit ARM, __aeabi_idiv)
# are linked in from libgcc.a, as gcc does for a C program, instead of
# loading libgcc_s.
target_link_options(molvane_no_runtime INTERFACE -Wl,--as-needed -static-libgcc)
