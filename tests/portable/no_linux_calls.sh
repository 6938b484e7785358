#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A build without the kernel copy must not call what only Linux has.
#
#   no_linux_calls.sh MOLVANE
set -euo pipefail
command -v nm >/dev/null || { echo "FAIL: nm (binutils) is not installed" >&2; exit 1; }
symbols=$(nm -D --undefined-only "$1")
[ -n "$symbols" ] || { echo "FAIL: no dynamic symbols read from $1" >&2; exit 1; }
found=$(grep -wE 'splice|pipe2|copy_file_range|sendfile(64)?|fopencookie' <<<"$symbols" || true)
[ -z "$found" ] || { echo "FAIL: $1 links Linux-only calls: $found" >&2; exit 1; }
echo "no Linux-only calls in $1"
