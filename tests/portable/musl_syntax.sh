#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program compiles against musl's C headers (Alpine and other systems
# off glibc), with and without the kernel copy: every name it uses is
# declared where POSIX or Linux puts it, not only where glibc happens to.
# There is no C++ library built for musl here, so this checks the syntax,
# with the system compiler's C++ headers over musl's C headers.
#
#   musl_syntax.sh CXX SOURCE_DIR
set -euo pipefail
cxx=$1
src=$2
musl=/usr/include/$(uname -m)-linux-musl
[ -f "$musl/stdio.h" ] || { echo "FAIL: musl's headers are not installed ($musl; Debian: musl-tools)" >&2; exit 1; }
"$cxx" --version | grep -q 'Free Software Foundation' || { echo "FAIL: $cxx is not GCC" >&2; exit 1; }

# The C++ library's own header folders, as the compiler searches them.
cxx_dirs=()
while read -r dir; do
  cxx_dirs+=(-isystem "$dir")
done < <("$cxx" -std=c++20 -E -x c++ -v /dev/null 2>&1 >/dev/null | sed -n 's/^ \(.*\/c++\/[^ ]*\)$/\1/p')
[ ${#cxx_dirs[@]} -gt 0 ] || { echo "FAIL: no C++ header folder found for $cxx" >&2; exit 1; }

# This libstdc++ is configured for glibc: its headers use two glibc names
# that musl has not (a version test and the locale type). They stand in here
# as plain values; the program itself uses neither.
glibc_names=('-D__GLIBC_PREREQ(major,minor)=0' -D__locale_t=locale_t)
flags=(-std=c++20 -fsyntax-only -nostdinc "${cxx_dirs[@]}" -isystem "$musl" -isystem "$("$cxx" -print-file-name=include)"
  "${glibc_names[@]}" -D_FILE_OFFSET_BITS=64 -DMOLVANE_VERSION_STRING='"0"' -Wall -Wextra -Werror -I "$src" -I "$src/include")
status=0
for kernel_copy in 1 0; do
  mode=()
  # The portable build's own settings (see cmake/ProjectOptions.cmake).
  [ $kernel_copy = 0 ] && mode=(-U_GNU_SOURCE -D_XOPEN_SOURCE=700)
  for f in "$src"/convert/*.cpp "$src"/cli/*.cpp "$src"/lib/*.cpp; do
    # The kernel copy is Linux's alone; the portable build leaves it out.
    [ $kernel_copy = 0 ] && [ "$(basename "$f")" = kernel_copy.cpp ] && continue
    if ! "$cxx" "${flags[@]}" "${mode[@]}" "$f"; then
      echo "FAIL: $f does not compile against musl (kernel copy: $kernel_copy)" >&2
      status=1
    fi
  done
done
[ $status = 0 ] && echo "convert/, cli/ and lib/ compile against musl's headers, with and without the kernel copy"
exit $status
