#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library as the dynamic linker sees it: its SONAME carries the
# interface's major version, and it exports exactly the functions that the
# public header declares, each at a symbol version of the interface's
# major version, the first release's functions where its programs look for
# them, and no name of its insides (which would tie programs to them).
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
# Defined dynamic symbols as NAME@@NODE, less the version nodes themselves.
exported=$("$nm" -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sort -u)
unversioned=$(printf '%s\n' "$exported" | grep -vE "@@MOLVANE_$major(\.[0-9]+)?\$" || true)
[ -z "$unversioned" ] || fail "exported without a MOLVANE_$major version:"$'\n'"$unversioned"
names=$(printf '%s\n' "$exported" | sed 's/@@.*//' | sort -u)
[ "$names" = "$declared" ] || fail "exports differ from the header's functions:"$'\n'"$(diff <(echo "$declared") <(echo "$names"))"
# Programs linked against release 1.0 look for its functions at MOLVANE_1.
if [ "$major" = 1 ]; then
  for name in molvane_convert_fd molvane_convert_io molvane_version; do
    printf '%s\n' "$exported" | grep -qx "$name@@MOLVANE_1" || fail "$name is not at MOLVANE_1, where 1.0's programs find it"
  done
fi
echo "$soname exports $(echo "$names" | wc -l) functions, those of $(basename "$header"), at" \
  "$(printf '%s\n' "$exported" | sed 's/.*@@//' | sort -u | tr '\n' ' ')"
