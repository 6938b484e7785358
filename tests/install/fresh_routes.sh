#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every install route on a fresh machine, each face as its user meets it.
# Run from the clone's folder after the README's two commands, as a user
# with sudo (the third step of ../shared/fresh-machine). Each route is the
# README's commands as printed: the source install to /usr/local, the source
# install to ~/.local (with the README's environment line), and the Debian
# packages. After each, from another folder and with no variable of ours
# set: the command from PATH, the system python3 importing the module, a C
# program built with the README's pkg-config line and a CMake project with
# find_package, both started as they are, and both manual pages. Then the
# route's uninstall commands, after which no installed file is left, nor any
# folder named after molvane. The two source installs are made from one
# build folder one beside the other, in either order: each uninstall leaves
# the other whole and working, and the one of /usr/local leaves the library
# out of the dynamic linker's cache (ldconfig -p).
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
source=$PWD
recipe() {  # NAME: the user's commands, in the README; fails where it has none
  local text
  text=$("$source/scripts/readme-recipe" "$1" "$source/README.md") && [ -n "$text" ] || fail "no command $1 in the README"
  printf '%s\n' "$text"
}
run_recipe() {  # NAME: the README's command NAME, run as printed
  local command
  command=$(recipe "$1") || exit 1
  sh -c "$command" || fail "the README's command failed: $command"
}
unset MOLVANE_LIBRARY LD_LIBRARY_PATH PYTHONPATH PKG_CONFIG_PATH

faces() {  # ROUTE MOLVANE: every face, molvane being MOLVANE on PATH
  local route=$1 work kind page
  work=$(mktemp -d)
  cd "$work"
  cp "$source/examples/sim.wav" .
  hash -r  # the shell's memory of where molvane was, from the route before
  [ "$(command -v molvane)" = "$2" ] || fail "$route: molvane on PATH is $(command -v molvane), not $2"
  molvane sim.wav >/dev/null || fail "$route: the installed molvane did not convert the example"

  python3 -c 'import molvane, sys; molvane.convert("sim.wav", "py.wav"); print(molvane.__file__, molvane.version())' ||
    fail "$route: the system python3 does not import the installed module"
  cmp py.wav molvane-sim.wav || fail "$route: the module wrote other bytes than the command"

  cp "$source/tests/library/consumers/convert.c" prog.c
  # shellcheck disable=SC2046  # as the README prints it
  cc prog.c $(pkg-config --cflags --libs molvane) || fail "$route: the README's pkg-config line does not build a program"
  ./a.out sim.wav c.wav >/dev/null || fail "$route: the pkg-config program does not start or convert"
  cmp c.wav molvane-sim.wav || fail "$route: the pkg-config program wrote other bytes than the command"

  cmake -S "$source/tests/library/consumers/cmake" -B cmake-build >/dev/null || fail "$route: find_package(molvane) fails"
  cmake --build cmake-build >/dev/null || fail "$route: the find_package project does not build"
  for kind in shared static; do
    "cmake-build/consumer_$kind" sim.wav "$kind.wav" >/dev/null || fail "$route: the find_package program ($kind) fails"
    cmp "$kind.wav" molvane-sim.wav || fail "$route: the find_package program ($kind) wrote other bytes"
  done

  for page in "1 molvane" "3 molvane"; do
    # shellcheck disable=SC2086  # section and name
    man $page 2>/dev/null | grep -q . || fail "$route: man $page shows nothing"
  done
  cd "$source"
  rm -rf "$work"
}
gone() {  # ROUTE FOLDER FILE...: none of the files is left, nor anything named molvane in FOLDER
  local route=$1 folder=$2 f named
  shift 2
  for f; do
    [ ! -e "$f" ] || fail "$route: $f is left after the README's uninstall command"
  done
  named=$(find "$folder" -name '*molvane*' 2>/dev/null)
  [ -z "$named" ] || fail "$route: left after the README's uninstall command: $named"
}
# The Debian packages: the command's and the batch program's, built as the
# README prints it (its build needs installed by the command itself), then
# the library's three, from the same build; no warning from the build or
# the install (apt's own about its command line in a script aside).
package_route() {
  local log name installed
  log=$(mktemp)
  for name in install-package install-library-packages; do
    (run_recipe "$name") >"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
    ! grep -i 'warning' "$log" | grep -v '^WARNING: apt does not have a stable CLI interface' ||
      fail "$name: the build or the install warned"
  done
  rm -f "$log"
  mapfile -t installed < <(dpkg -L molvane molvane-batch libmolvane1 libmolvane-dev python3-molvane | grep molvane)
  faces packages /usr/bin/molvane
  [ "$(command -v molvane-batch)" = /usr/bin/molvane-batch ] || fail "packages: no molvane-batch on PATH"
  man 1 molvane-batch 2>/dev/null | grep -q . || fail "packages: man 1 molvane-batch shows nothing"
  run_recipe uninstall-library-packages >/dev/null
  run_recipe uninstall-package-alone >/dev/null
  gone packages /usr/include "${installed[@]}"
  echo "the Debian packages: built and installed as printed, without a warning; the same faces, and molvane-batch; removing them leaves no file"
}
# The package route alone (on a machine where only the README's first
# command ran: fresh_package_route.sh).
if [ "${1:-}" = packages ]; then
  package_route
  exit 0
fi

# Each source install lists what it installed in its own prefix.
list_of() { echo "$1/share/molvane/install_manifest.txt"; }  # PREFIX
installed_by() {  # PREFIX: prints the files the list of PREFIX names
  [ -s "$(list_of "$1")" ] || fail "$1: the install wrote no list of its files at $(list_of "$1")"
  cat "$(list_of "$1")"
}
sums() {  # PREFIX SUMS: the checksum of each file that PREFIX's list names, to SUMS
  installed_by "$1" | xargs -d '\n' sha256sum -- >"$2" || fail "$1: a file its list names is not there"
}
whole() {  # ROUTE SUMS: every file in SUMS is there with the same bytes
  local changed
  changed=$(sha256sum --quiet -c "$2" 2>&1) || fail "$1 is not whole after the other route's uninstall: $changed"
}
ld_cache() {  # what the dynamic linker's cache knows of libmolvane
  /sbin/ldconfig -p | grep libmolvane || true
}
install_system() {
  run_recipe install >/dev/null
  [ -n "$(ld_cache)" ] || fail "/usr/local: ldconfig -p does not list libmolvane after the README's install command"
}
install_user() { run_recipe install-user >/dev/null; }
uninstall_system() {  # the README's uninstall command, and nothing of /usr/local's left
  local installed
  mapfile -t installed < <(installed_by /usr/local)
  run_recipe uninstall
  gone /usr/local /usr/local "${installed[@]}"
  [ -z "$(ld_cache)" ] || fail "/usr/local: ldconfig -p still lists, after the README's uninstall command: $(ld_cache)"
}
uninstall_user() {
  local installed
  mapfile -t installed < <(installed_by ~/.local)
  run_recipe uninstall-user
  gone ~/.local ~/.local "${installed[@]}"
}
user_faces() {  # in a shell with the README's environment line
  (
    line=$(recipe user-env) || exit 1
    eval "$line"
    faces ~/.local "$HOME/.local/bin/molvane"
  )
}
sums_dir=$(mktemp -d)

# The source install to /usr/local, then the source install to ~/.local
# beside it (without root, in a shell with the README's environment line),
# from the same build folder; the /usr/local one removed first, the one in
# ~/.local still working.
install_system
faces /usr/local /usr/local/bin/molvane
install_user
sums ~/.local "$sums_dir/user"
user_faces
uninstall_system
whole ~/.local "$sums_dir/user"
user_faces
uninstall_user
echo "the source installs to /usr/local and then ~/.local: molvane, python3, pkg-config, find_package and man work as printed (~/.local with the README's environment line); the uninstall of /usr/local leaves no file, nor the library in ldconfig's cache, and ~/.local whole and working; its own uninstall leaves no file"

# The other order: ~/.local first, /usr/local beside it, ~/.local removed
# first.
install_user
install_system
sums /usr/local "$sums_dir/system"
uninstall_user
whole /usr/local "$sums_dir/system"
faces /usr/local /usr/local/bin/molvane
uninstall_system
rm -rf "$sums_dir"
echo "the source installs to ~/.local and then /usr/local: the uninstall of ~/.local leaves no file, and /usr/local whole and working; its own uninstall leaves no file, nor the library in ldconfig's cache"

# The Debian packages, last.
package_route
