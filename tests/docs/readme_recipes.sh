#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The xargs batch recipes (the README's tree, BATCH.md's folder), run
# exactly as they stand in the documents, which the manual page's examples
# must print alike, on folders with awkward names, upper-case extensions,
# an earlier output and one damaged file. Every output must be what molvane
# makes of its input alone, and the recipe's status must say whether every
# file converted. Then the recipe for reading from a pipe: its output must
# be what molvane makes of the writer's bytes as a file.
#
#   readme_recipes.sh MOLVANE MANUAL [EMULATOR...]
manual=$2
set -- "$1" "${@:3}"
. "$(dirname "$0")/../support/recipes.sh"

run() {  # NAME DIR: runs the recipe in DIR, its console to DIR.out; prints its status
  local status=0
  (cd "$2" && sh -c "$(recipe "$1")" >"$2.out") || status=$?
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
  check_too_long "$name" "$work/$name" "$work/$name.out"
  if [ "$name" = folder ]; then
    [ ! -e "$work/$name/-rec/molvane-take 1.wav" ] || fail "folder: converted a file in a subfolder"
  fi

  setup "$work/$name" clean
  status=$(run "$name" "$work/$name")
  [ "$status" -eq 0 ] || fail "$name: status $status although every file converted"
  check "$name" "$work/$name" "${converted[@]}"
  echo "recipe $name: every output right, status right"
done

# Reading from a pipe: the writer is the part of the recipe before the pipe.
text=$(recipe pipe)
writer=${text#*&& }
writer=${writer%% | molvane*}
mkdir "$work/pipe" "$work/pipe-file"
# Its bytes as it writes them to a pipe (it cannot go back to fill in sizes).
(cd "$work/pipe-file" && sh -c "$writer" | cat >live.wav && molvane live.wav >/dev/null) ||
  fail "pipe: the writer alone failed"
console=$(cd "$work/pipe" && sh -c "$text") || fail "pipe: status $?"
[ "$console" = "$(printf '\n Convert live.wav to Molvane format (molvane-live.wav)')" ] || fail "pipe: console $console"
cmp -s "$work/pipe/molvane-live.wav" "$work/pipe-file/molvane-live.wav" || fail "pipe: not the conversion of the writer's bytes"
[ ! -e "$work/pipe/live.wav" ] || fail "pipe: the link is left"
echo "recipe pipe: the output is the conversion of what the writer wrote"
