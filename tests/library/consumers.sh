#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two programs of someone else's built against an installed libmolvane, as
# its users build them: a C program through pkg-config, and a CMake project
# through find_package (linking the shared and the static library). Each
# converts the example recording; the bytes must be the command's.
#
# The example program of molvane(3), as the installed page prints it, is
# built and run with the command the page prints beside it.
#
#   consumers.sh MOLVANE EXAMPLE BUILD_DIR   installs BUILD_DIR into a prefix
#   consumers.sh MOLVANE EXAMPLE             uses the system's (the packages)
. "$(dirname "$0")/../support/script.sh"
molvane=$1
example=$2
build=${3:-}
consumers=$(cd "$(dirname "$0")/consumers" && pwd)
for tool in cc pkg-config cmake; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

if [ -n "$build" ]; then
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  pc=$(find "$prefix" -name molvane.pc)
  [ -n "$pc" ] || fail "cmake --install put no molvane.pc under $prefix"
  # No LD_LIBRARY_PATH: under such a prefix the programs start as built
  # (molvane.pc's rpath, CMake's own).
  PKG_CONFIG_PATH=$(dirname "$pc")
  export PKG_CONFIG_PATH
  unset LD_LIBRARY_PATH
  cmake_prefix=(-DCMAKE_PREFIX_PATH="$prefix")
  where="the prefix $prefix"
else
  cmake_prefix=()
  where="the system"
fi

# What the command writes for the example.
mkdir "$work/cmd"
cp "$example" "$work/cmd/in.wav"
(cd "$work/cmd" && "$molvane" in.wav >/dev/null) || fail "molvane did not convert the example"
expected=$work/cmd/molvane-in.wav
version=$(pkg-config --modversion molvane) || fail "pkg-config does not find molvane in $where"

run() {  # NAME PROGRAM
  local out=$work/$1.wav printed
  printed=$("$2" "$example" "$out") || fail "$1 failed on the example"
  [ "$printed" = "$version" ] || fail "$1 printed version '$printed', pkg-config says '$version'"
  cmp "$out" "$expected" || fail "$1 wrote other bytes than the command"
  echo "$1: the command's bytes, version $printed"
}

# shellcheck disable=SC2046  # pkg-config's words are separate flags
cc -std=c99 -Wall -Wextra -Werror -o "$work/pkg-config-consumer" "$consumers/convert.c" \
  $(pkg-config --cflags --libs molvane) || fail "the pkg-config consumer does not build"
run pkg-config-consumer "$work/pkg-config-consumer"

# The page's example program, its first .EX block, saved as prog.c and
# built and run with the command the page prints after it (the second),
# with roff's escapes undone; it is held to C89 too, as the page says.
page=$(find "${prefix:-/usr}/share/man/man3" -name 'molvane.3*' | head -1)
[ -n "$page" ] || fail "molvane(3) is not installed in $where"
example_block() {  # N: the Nth .EX block of the page
  zcat -f "$page" | awk -v n="$1" '/^\.EX/ { block++; if (block == n) { on = 1; next } } /^\.EE/ && on { exit } on' |
    sed -e 's/\\-/-/g' -e 's/\\e/\\/g'
}
mkdir "$work/man-example"
example_block 1 >"$work/man-example/prog.c"
command=$(example_block 2)
grep -q 'int main' "$work/man-example/prog.c" || fail "the first example of $page is no program"
cp "$example" "$work/man-example/sim.wav"
(cd "$work/man-example" && sh -c "$command") || fail "the example of molvane(3) did not build and run as printed: $command"
cmp "$work/man-example/molvane-sim.wav" "$expected" || fail "the example of molvane(3) wrote other bytes than the command"
# shellcheck disable=SC2046  # pkg-config's words are separate flags
cc -std=c89 -pedantic -Wall -Wextra -Werror -c -o "$work/man-example/c89.o" "$work/man-example/prog.c" \
  $(pkg-config --cflags molvane) || fail "the example of molvane(3) is not C89"
echo "man-example: built and run as printed, the command's bytes, C89"

cmake -S "$consumers/cmake" -B "$work/cmake-build" "${cmake_prefix[@]}" >/dev/null ||
  fail "find_package(molvane) fails in $where"
cmake --build "$work/cmake-build" >/dev/null || fail "the find_package consumer does not build"
run find_package-shared "$work/cmake-build/consumer_shared"
run find_package-static "$work/cmake-build/consumer_static"
# The static one carries the library in itself.
! ldd "$work/cmake-build/consumer_static" | grep -q libmolvane || fail "consumer_static loads libmolvane.so"
echo "both consumers build against $where and write the command's bytes"
