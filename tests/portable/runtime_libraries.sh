#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program and the shared library load the C library alone: no C++
# runtime (libstdc++, libgcc_s) and no libm, so that a start costs what a C
# program's does and the library can be loaded by any program.
#
#   runtime_libraries.sh READELF FILE...
. "$(dirname "$0")/../support/script.sh"
readelf=$1
shift
for f in "$@"; do
  needed=$("$readelf" -d "$f" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]/\1/p')
  [ -n "$needed" ] || fail "$f names no library at all"
  # The dynamic loader is named too on some targets (ld-linux-armhf.so.3).
  others=$(grep -v -e '^libc\.so\.' -e '^ld-linux' <<<"$needed" || true)
  [ -z "$others" ] || fail "$(basename "$f") loads more than the C library: $others"
  echo "$(basename "$f"): $(tr '\n' ' ' <<<"$needed")"
done
