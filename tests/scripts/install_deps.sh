#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/install-deps, in both modes, on a system whose packages are all
# there (or installed by apt-get as it runs) and whose cmake on PATH is of
# a given version, or missing: older than 3.25 it says so in one line on
# stderr and fails, so that the README's commands stop before building;
# 3.25 or later it passes silently, the full mode having asked apt-get
# build-dep for debian/control's build needs. Only stand-ins for
# dpkg-query, apt-get, sudo and cmake are on PATH: nothing is installed.
#
#   install_deps.sh SOURCE_DIR
. "$(dirname "$0")/../support/script.sh"
source=$(realpath "$1")
bin=$work/bin
mkdir "$bin"
# What install-deps and the stand-ins below call besides them.
ln -s "$(command -v grep)" "$(command -v id)" "$(command -v cat)" "$(command -v chmod)" "$bin/"

# A package is installed unless it is named in $work/missing.
cat >"$bin/dpkg-query" <<'SH'
#!/bin/bash
name=${!#}
grep -qx -- "$name" "$FAKE_STATE/missing" 2>/dev/null || printf 'install ok installed'
SH
# apt-get installs cmake (of the version in $work/apt-cmake) when asked to.
cat >"$bin/apt-get" <<'SH'
#!/bin/bash
echo "apt-get $*" >>"$FAKE_STATE/apt.log"
if [ "$1" = install ] && [[ " $* " == *" cmake "* ]] && [ -s "$FAKE_STATE/apt-cmake" ]; then
  make_cmake "$(cat "$FAKE_STATE/apt-cmake")"
fi
SH
cat >"$bin/sudo" <<'SH'
#!/bin/bash
exec "$@"
SH
chmod +x "$bin/dpkg-query" "$bin/apt-get" "$bin/sudo"
# cmake on PATH, printing VERSION as CMake does.
make_cmake() {  # VERSION
  printf '#!/bin/bash\nprintf "cmake version %%s\\n\\nCMake suite maintained and supported by Kitware (kitware.com/cmake).\\n" %q\n' \
    "$1" >"$bin/cmake"
  chmod +x "$bin/cmake"
}
export -f make_cmake
export FAKE_STATE=$work bin

old() { echo "molvane needs CMake 3.25 or later; this system has $1 (Debian 12 or later has it)"; }
# mode | cmake on PATH (none: no cmake) | the cmake apt-get installs | status | stderr
cases=(
  "--build|3.18.4||1|$(old 3.18.4)"
  "|3.18.4||1|$(old 3.18.4)"
  "--build|3.24.3||1|$(old 3.24.3)"
  "--build|3.9.6||1|$(old 3.9.6)"
  "--build|2.8.12.2||1|$(old 2.8.12.2)"
  "--build|3.25.1||0|"
  "|3.25.1||0|"
  "--build|3.31.6||0|"
  "--build|4.0.2||0|"
  "--build|none||1|$(old 'none on PATH')"
  "|none||1|$(old 'none on PATH')"
  "--build|none|3.18.4|1|$(old 3.18.4)"
  "--build|none|3.25.1|0|"
)
for case in "${cases[@]}"; do
  IFS='|' read -r mode before installs status expected <<<"$case"
  rm -f "$bin/cmake" "$work/missing" "$work/apt-cmake" "$work/apt.log"
  if [ "$before" = none ]; then
    echo cmake >"$work/missing"
  else
    make_cmake "$before"
  fi
  printf '%s' "$installs" >"$work/apt-cmake"
  got=0
  PATH=$bin "$BASH" "$source/scripts/install-deps" ${mode:+"$mode"} >"$work/out" 2>"$work/err" || got=$?
  what="install-deps ${mode:-(all)}, cmake ${before}${installs:+, apt-get installing $installs}"
  [ "$got" = "$status" ] || fail "$what: status $got, not $status; stderr: $(cat "$work/err")"
  [ "$(cat "$work/err")" = "$expected" ] || fail "$what: stderr"$'\n'"$(cat "$work/err")"$'\n'"not"$'\n'"$expected"
  if [ "$before" = none ]; then
    grep -q '^apt-get install .* cmake' "$work/apt.log" || fail "$what: apt-get was not asked for cmake"
  fi
  # The Debian packages' build needs, from this folder's debian/control,
  # in the full mode alone, and only with a cmake that will do.
  asked=$(grep '^apt-get build-dep' "$work/apt.log" 2>/dev/null || true)
  if [ -z "$mode" ] && [ "$status" = 0 ]; then
    [ "$asked" = "apt-get build-dep -y --no-install-recommends $source/scripts/.." ] ||
      fail "$what: apt-get was not asked for debian/control's build needs: ${asked:-no build-dep}"
  else
    [ -z "$asked" ] || fail "$what: apt-get was asked $asked"
  fi
done
echo "install-deps refuses a cmake older than 3.25 or none, after installing its packages, and passes 3.25 and later"
