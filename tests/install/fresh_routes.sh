#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The source install on a fresh machine, each face as its user meets it. Run
# from the clone's folder after the README's two commands, as a user with
# sudo (the third step of ../shared/fresh-machine): the README's install
# command as printed, then from another folder, with no variable of ours
# set, the command from PATH, the system python3 importing the module, a C
# program built with the README's pkg-config line and a CMake project with
# find_package, both started as they are, and the manual pages; then the
# README's uninstall command, after which no installed file is left, nor
# any folder named after molvane.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
source=$PWD
recipe() { "$source/scripts/readme-recipe" "$1"; }
unset MOLVANE_LIBRARY LD_LIBRARY_PATH PYTHONPATH PKG_CONFIG_PATH

sh -c "$(recipe install)" >/dev/null || fail "the README's install command failed: $(recipe install)"
manifest=$source/build/release/install_manifest.txt
work=$(mktemp -d)
cd "$work"
cp "$source/examples/sim.wav" .

[ "$(command -v molvane)" = /usr/local/bin/molvane ] || fail "molvane on PATH is $(command -v molvane)"
molvane sim.wav >/dev/null || fail "the installed molvane did not convert the example"

python3 -c 'import molvane, sys; molvane.convert("sim.wav", "py.wav"); print(molvane.__file__, molvane.version())' ||
  fail "the system python3 does not import the installed module"
cmp py.wav molvane-sim.wav || fail "the module wrote other bytes than the command"

cp "$source/tests/library/consumers/convert.c" prog.c
# shellcheck disable=SC2046  # as the README prints it
cc prog.c $(pkg-config --cflags --libs molvane) || fail "the README's pkg-config line does not build a program"
./a.out sim.wav c.wav >/dev/null || fail "the pkg-config program does not start or convert"
cmp c.wav molvane-sim.wav || fail "the pkg-config program wrote other bytes than the command"

cmake -S "$source/tests/library/consumers/cmake" -B cmake-build >/dev/null || fail "find_package(molvane) fails"
cmake --build cmake-build >/dev/null || fail "the find_package project does not build"
for kind in shared static; do
  "cmake-build/consumer_$kind" sim.wav "$kind.wav" >/dev/null || fail "the find_package program ($kind) fails"
  cmp "$kind.wav" molvane-sim.wav || fail "the find_package program ($kind) wrote other bytes"
done

for page in "1 molvane" "3 molvane"; do
  # shellcheck disable=SC2086  # section and name
  man $page 2>/dev/null | grep -q . || fail "man $page shows nothing"
done

cd "$source"
mapfile -t installed <"$manifest"
sh -c "$(recipe uninstall)" || fail "the README's uninstall command failed: $(recipe uninstall)"
for f in "${installed[@]}"; do
  [ ! -e "$f" ] || fail "$f is left after the README's uninstall command"
done
named=$(find /usr/local -name '*molvane*')
[ -z "$named" ] || fail "left after the README's uninstall command: $named"
rm -rf "$work"
echo "the source install: molvane, python3, pkg-config, find_package and man work as printed; the uninstall leaves no file"
