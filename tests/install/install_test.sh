#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix, then runs the installed binary
# on the example recording and renders the installed manual page.
#
#   install_test.sh BUILD_DIR SOURCE_DIR [EMULATOR...]
#
# A molvane built for another machine runs under EMULATOR (qemu-user).
set -euo pipefail
. "$(dirname "$0")/../support/tmpdir.sh"
build=$1
source=$2
shift 2
runner=("$@")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/molvane"
test -f "$prefix/share/man/man1/molvane.1.gz"

# Rendered as on an 80-column terminal: no warning of any kind (a table
# wider than the line included).
page=$prefix/share/man/man1/molvane.1.gz
warnings=$(zcat "$page" | groff -man -t -Tutf8 -rLL=78n -ww -z 2>&1)
[ -z "$warnings" ] || { echo "FAIL: manual page warnings (groff): $warnings" >&2; exit 1; }
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "FAIL: manual page warnings (man, 80 columns): $warnings" >&2; exit 1; }
rendered=$(man -l "$page" 2>/dev/null)
grep -q "HEADER ERRORS" <<<"$rendered" || { echo "FAIL: the manual page does not render" >&2; exit 1; }

mkdir "$prefix/work"
cp "$source/examples/sim.wav" "$prefix/work/"
cd "$prefix/work"
out=$(PATH="$prefix/bin:$PATH" && "${runner[@]}" "$(command -v molvane)" sim.wav)
[ "$out" = "$(printf '\n Convert sim.wav to Molvane format (molvane-sim.wav)')" ] || { echo "FAIL: console: $out" >&2; exit 1; }
[ "$(stat -c %s molvane-sim.wav)" -eq $(($(stat -c %s sim.wav) + 42)) ]
cmp <(tail -c +37 sim.wav) <(tail -c +79 molvane-sim.wav)
echo "installed molvane converts the example"
