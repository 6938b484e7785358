#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library as the dynamic linker sees it: its SONAME carries the
# interface's major version, and it exports exactly the functions that the
# public header declares, each at the interface's symbol version, and no
# name of its insides (which would tie programs to them).
#
#   exports.sh LIBRARY HEADER MAJOR READELF NM
. "$(dirname "$0")/../support/script.sh"
lib=$1
header=$2
major=$3
readelf=$4
nm=$5
soname=$("$readelf" -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libmolvane.so.$major" ] || fail "SONAME is '$soname', not libmolvane.so.$major"

declared=$(grep -oE '\bmolvane_[a-z_]+\(' "$header" | tr -d '(' | sort -u)
[ -n "$declared" ] || fail "no function found in $header"
# Defined dynamic symbols, less the version node itself.
exported=$("$nm" -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sort -u)
unversioned=$(printf '%s\n' "$exported" | grep -v "@@MOLVANE_$major\$" || true)
[ -z "$unversioned" ] || fail "exported without the MOLVANE_$major version:"$'\n'"$unversioned"
names=$(printf '%s\n' "$exported" | sed "s/@@MOLVANE_$major\$//")
[ "$names" = "$declared" ] || fail "exports differ from the header's functions:"$'\n'"$(diff <(echo "$declared") <(echo "$names"))"
echo "$soname exports $(echo "$names" | wc -l) functions, those of $(basename "$header"), at MOLVANE_$major"
