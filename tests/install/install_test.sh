#!/usr/bin/env bash
# Installs the build into a temporary prefix, then runs the installed binary
# on the example recording and renders the installed manual page.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/molvane"
test -f "$prefix/share/man/man1/molvane.1"

warnings=$(groff -man -t -ww -z "$prefix/share/man/man1/molvane.1" 2>&1)
[ -z "$warnings" ] || { echo "FAIL: manual page warnings: $warnings" >&2; exit 1; }
man -l "$prefix/share/man/man1/molvane.1" 2>/dev/null | grep -q "HEADER ERRORS"

mkdir "$prefix/work"
cp "$source/examples/sim.wav" "$prefix/work/"
cd "$prefix/work"
out=$(PATH="$prefix/bin:$PATH" molvane sim.wav)
[ "$out" = "$(printf '\n Convert sim.wav to Molvane format (molvane-sim.wav)')" ] || { echo "FAIL: console: $out" >&2; exit 1; }
[ "$(stat -c %s molvane-sim.wav)" -eq $(($(stat -c %s sim.wav) + 42)) ]
cmp <(tail -c +37 sim.wav) <(tail -c +79 molvane-sim.wav)
echo "installed molvane converts the example"
