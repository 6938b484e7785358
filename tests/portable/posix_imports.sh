#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A build without the kernel copy imports from the C library only what ISO C
# and POSIX define: every imported symbol must be on the allowed list.
#
#   posix_imports.sh MOLVANE ALLOWED_LIST
set -euo pipefail
command -v nm >/dev/null || { echo "FAIL: nm (binutils) is not installed" >&2; exit 1; }
symbols=$(nm -D --undefined-only "$1" | awk '{print $NF}' | sed 's/@.*//')
[ -n "$symbols" ] || { echo "FAIL: no dynamic symbols read from $1" >&2; exit 1; }
allowed=$(grep -v '^#' "$2")

unexpected=()
while read -r sym; do
  case $sym in
    __libc_start_main | __gmon_start__ | _ITM_* | __cxa_finalize | __stack_chk_fail) continue ;;  # start-up, stack protector
  esac
  name=$sym
  case $name in
    __sysv_signal) name=signal ;;
    __errno_location) name=errno ;;
    __*_chk) name=${name#__} name=${name%_chk} ;;  # _FORTIFY_SOURCE's checked variants
    __*_2) name=${name#__} name=${name%_2} ;;      # and its checked open(2) with two arguments
  esac
  name=${name%64}  # _FILE_OFFSET_BITS=64's variants: fopen64, fstat64, ...
  grep -qxF "$name" <<<"$allowed" || unexpected+=("$sym")
done <<<"$symbols"

if [ ${#unexpected[@]} -gt 0 ]; then
  echo "FAIL: $1 imports what the allowed list (ISO C, POSIX) does not have: ${unexpected[*]}" >&2
  exit 1
fi
echo "$1 imports only ISO C and POSIX calls ($(wc -l <<<"$symbols") symbols)"
