#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The xargs batch recipes, run exactly as they stand in the README and the
# manual page, on folders with awkward names, upper-case extensions, an
# earlier output and one damaged file. Every output must be what molvane
# makes of its input alone, and the recipe's status must say whether every
# file converted.
#
#   readme_recipes.sh MOLVANE README MANUAL [EMULATOR...]
set -euo pipefail
. "$(dirname "$0")/../support/tmpdir.sh"
molvane=$(realpath "$1")
readme=$(realpath "$2")
manual=$(realpath "$3")
shift 3
runner=("$@")
. "$(dirname "$0")/recipes.sh"

run() {  # NAME DIR: runs the recipe in DIR, prints its status
  local status=0
  (cd "$2" && sh -c "$(recipe "$1")" >/dev/null) || status=$?
  echo "$status"
}

for name in tree folder; do
  recipe "$name" >/dev/null
  converted=("${inputs_top[@]}")
  [ "$name" = tree ] && converted+=("${inputs_sub[@]}")

  setup "$work/$name"
  status=$(run "$name" "$work/$name")
  [ "$status" -ne 0 ] || fail "$name: status 0 although broken.wav could not be converted"
  check "$name" "$work/$name" "${converted[@]}"
  if [ "$name" = folder ]; then
    [ ! -e "$work/$name/-rec/molvane-take 1.wav" ] || fail "folder: converted a file in a subfolder"
  fi

  setup "$work/$name" clean
  status=$(run "$name" "$work/$name")
  [ "$status" -eq 0 ] || fail "$name: status $status although every file converted"
  check "$name" "$work/$name" "${converted[@]}"
  echo "recipe $name: every output right, status right"
done
