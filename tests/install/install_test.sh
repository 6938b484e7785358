#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix whose name has a space, with
# the README's install command as it stands (this build and this prefix in
# place of build/release and /usr/local, without sudo), runs the installed
# binary on the example recording, renders the installed manual page; then
# into a home's ~/.local beside it, from the same build, with the README's
# commands for that. Each is removed with its README uninstall command, the
# prefix first, then (installed again) ~/.local first: nothing of the removed
# one may be left, and every file the other's list names is still there,
# unchanged. Last, an install under DESTDIR lists its files by where they
# will be, not where they were written.
#
#   install_test.sh BUILD_DIR SOURCE_DIR [EMULATOR...]
#
# A molvane built for another machine runs under EMULATOR (qemu-user).
. "$(dirname "$0")/../support/script.sh"
build=$(realpath "$1")
source=$(realpath "$2")
shift 2
runner=("$@")
prefix="$work/the prefix"

# The README's command NAME (after the build step, if it has one), for this
# build and prefix.
readme_command() {  # NAME
  local text
  text=$("$source/scripts/readme-recipe" "$1" "$source/README.md") || fail "no command \"$1\" in the README"
  text=${text#cmake --workflow --preset release && }
  # The dynamic linker's cache is the system's, not the prefix's.
  text=${text% && sudo ldconfig}
  text=${text//sudo /}
  text=${text//build\/release/$(printf '%q' "$build")}
  printf '%s\n' "${text//\/usr\/local/$(printf '%q' "$prefix")}"
}

# Each install lists what it installed, in its own prefix.
list_of() { echo "$1/share/molvane/install_manifest.txt"; }  # PREFIX
# Writes to SUMS the checksum of every file the list of PREFIX names.
snapshot() {  # PREFIX SUMS
  local list
  list=$(list_of "$1")
  [ -s "$list" ] || fail "the install to $1 wrote no list of its files at $list"
  xargs -d '\n' sha256sum -- <"$list" >"$2" || fail "a file named in $list is not there"
}
# Fails unless every file in SUMS is there with the same bytes.
whole() {  # WHAT SUMS
  local changed
  changed=$(sha256sum --quiet -c "$2" 2>&1) || fail "$1: not whole: $changed"
}
# Fails if any file, or anything named molvane, is left in FOLDER.
emptied() {  # WHAT FOLDER
  local left
  left=$(find "$2" -mindepth 1 ! -type d)
  [ -z "$left" ] || fail "$1: left: $left"
  left=$(find "$2" -mindepth 1 -name '*molvane*')
  [ -z "$left" ] || fail "$1: left: $left"
}
# The README's install (to the prefix) or install-user (to ~/.local) and
# uninstall commands, run as printed.
run_recipe() {  # NAME
  local text
  text=$(readme_command "$1")
  (cd "$source" && HOME=$home && eval "$text") >/dev/null || fail "the README's command failed: $text"
}
# The home of ~/.local is the test's own, reached through a symbolic link,
# as a home on another disk often is.
home_real=$work/home
mkdir "$home_real"
ln -s home "$work/home-link"
home=$work/home-link

run_recipe install
test -x "$prefix/bin/molvane"
snapshot "$prefix" "$work/prefix.sums"

# Both manual pages rendered as on an 80-column terminal: no warning of any
# kind (a table or an example wider than the line included).
for page_heading in "man1/molvane.1.gz:HEADER ERRORS" "man3/molvane.3.gz:RETURN VALUE"; do
  page=$prefix/share/man/${page_heading%%:*}
  test -f "$page" || fail "no $page"
  warnings=$(zcat "$page" | groff -man -t -Tutf8 -rLL=78n -ww -z 2>&1)
  [ -z "$warnings" ] || fail "manual page warnings in $page (groff): $warnings"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "manual page warnings in $page (man, 80 columns): $warnings"
  rendered=$(man -l "$page" 2>/dev/null)
  grep -q "${page_heading#*:}" <<<"$rendered" || fail "$page does not render"
done

mkdir "$prefix/work"
cp "$source/examples/sim.wav" "$prefix/work/"
cd "$prefix/work"
out=$(PATH="$prefix/bin:$PATH" && "${runner[@]}" "$(command -v molvane)" sim.wav)
[ "$out" = "$(printf '\n Convert sim.wav to Molvane format (molvane-sim.wav)')" ] || { echo "FAIL: console: $out" >&2; exit 1; }
[ "$(stat -c %s molvane-sim.wav)" -eq $(($(stat -c %s sim.wav) + 42)) ]
cmp <(tail -c +37 sim.wav) <(tail -c +79 molvane-sim.wav)
cd "$source"
rm -rf "$prefix/work"

# Into a user's own prefix beside it, by the README's commands for
# ~/.local: the module lands in the user's site folder, the system python3
# imports it and loads the library installed beside it, and a program built
# through pkg-config starts as built.
run_recipe install-user
snapshot "$home/.local" "$work/home.sums"
installed_module=$(find "$home/.local/lib" -path '*/python3.*/site-packages/molvane/__init__.py')
[ -n "$installed_module" ] || fail "the module is not in the user's site folder: $(find "$home/.local/" -name '__init__.py')"
pc=$(find "$home/.local" -name molvane.pc)
grep -q -- '-Wl,-rpath,${libdir}' "$pc" || fail "molvane.pc under ~/.local gives programs no rpath: $(grep Libs "$pc")"
# Prints the module's file and the library files the process has mapped.
module_and_library='import molvane
print(molvane.__file__)
print(*sorted({line.split(None, 5)[5].strip() for line in open("/proc/self/maps") if "libmolvane" in line}))'
loading_checks=""
# A library this machine can load (not a cross build's, not a sanitized
# one, whose runtime must come first): the system python3 imports the
# module from the user's site folder and the module loads the library of
# its own install, in a clean environment and with another copy of the
# library where the dynamic linker looks first; a program built through
# pkg-config starts.
if [ "${MOLVANE_LIBRARY_LOADS:-}" = 1 ]; then
  [ -x /usr/bin/python3 ] || fail "no /usr/bin/python3 to import the installed module with"
  user_library=$(realpath "$(find "$home/.local/lib" -name libmolvane.so.1)")
  mkdir "$work/other"
  cp "$user_library" "$work/other/libmolvane.so.1"
  for other in "" "$work/other"; do
    imported=$(cd "$work" && env -i HOME="$home" PATH=/usr/bin:/bin ${other:+LD_LIBRARY_PATH=$other} \
      /usr/bin/python3 -c "$module_and_library") ||
      fail "the system python3 does not import the module installed to ~/.local${other:+ (another copy in $other)}"
    [ "$imported" = "$installed_module"$'\n'"$user_library" ] ||
      fail "the system python3 imports, from ~/.local${other:+ with another copy in $other}:"$'\n'"$imported"$'\n'"not $installed_module with $user_library"
  done
  mkdir "$work/prog"
  # shellcheck disable=SC2046  # pkg-config's words are separate flags
  (cd "$work/prog" && cc "$source/tests/library/consumers/convert.c" $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs molvane) &&
    env -u LD_LIBRARY_PATH ./a.out "$source/examples/sim.wav" out.wav >/dev/null) ||
    fail "a program built through pkg-config against ~/.local does not build or start"
  loading_checks="; the system python3 imports the module from ~/.local"
fi
# Each removed by its own command, the other left whole: the prefix
# installed first and removed first, then ~/.local installed first and
# removed first.
run_recipe uninstall
emptied "the README's uninstall command, with ~/.local installed after" "$prefix"
whole "~/.local, after the README's uninstall command for the prefix" "$work/home.sums"
run_recipe uninstall-user
emptied "the README's uninstall command for ~/.local" "$home_real"
run_recipe install-user
snapshot "$home/.local" "$work/home.sums"
run_recipe install
snapshot "$prefix" "$work/prefix.sums"
run_recipe uninstall-user
emptied "the README's uninstall command for ~/.local, with the prefix installed after" "$home_real"
whole "the prefix, after the README's uninstall command for ~/.local" "$work/prefix.sums"
run_recipe uninstall
emptied "the README's uninstall command" "$prefix"

# Into /usr, as the Debian packages are made (DESTDIR): Debian's python3
# finds a packaged module in /usr/lib/python3/dist-packages, the one folder
# it reads for every python3 version (Debian's Python policy), and the
# module names the library by where it lies under /usr, not under DESTDIR.
destdir=$work/destdir
DESTDIR=$destdir cmake --install "$build" --prefix /usr >/dev/null
# Its list names every file it wrote, by its path under /usr.
destdir_list=$destdir$(list_of /usr)
[ -s "$destdir_list" ] || fail "the install under DESTDIR wrote no list at $destdir_list"
written=$(cd "$destdir" && find . ! -type d ! -path "./${destdir_list#"$destdir/"}" | sed 's/^\.//' | sort)
[ "$(sort "$destdir_list")" = "$written" ] ||
  fail "the list of an install under DESTDIR names"$'\n'"$(cat "$destdir_list")"$'\n'"not what it wrote under $destdir:"$'\n'"$written"
if [ "${MOLVANE_LIBRARY_LOADS:-}" = 1 ]; then
  usr_library=$(find "$destdir/usr/lib" -name libmolvane.so.1)
  [ -n "$usr_library" ] || fail "no libmolvane.so.1 under $destdir/usr/lib"
  imported=$(cd "$work" && env -i HOME="$home_real" PATH=/usr/bin:/bin PYTHONPATH="$destdir/usr/lib/python3/dist-packages" \
    MOLVANE_LIBRARY="$usr_library" /usr/bin/python3 -c "$module_and_library"$'\n''print(molvane._library.PATH)') ||
    fail "Debian's python3 does not import the module installed to /usr from $destdir/usr/lib/python3/dist-packages: $(find "$destdir" -name __init__.py)"
  [ "$imported" = "$destdir/usr/lib/python3/dist-packages/molvane/__init__.py"$'\n'"$(realpath "$usr_library")"$'\n'"${usr_library#"$destdir"}" ] ||
    fail "Debian's python3 imports, from a /usr install in $destdir:"$'\n'"$imported"$'\n'"not its module with its library, named ${usr_library#"$destdir"}"
  loading_checks+=" and from /usr (DESTDIR), each loading its own library, and a program built through pkg-config starts"
fi
echo "installed molvane converts the example; the README's commands install it and remove it, prefix with a space, and to ~/.local, each removed leaving the other whole$loading_checks"
