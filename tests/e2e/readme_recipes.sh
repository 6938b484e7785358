#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's batch recipes, run exactly as they stand in the README (each
# is the ```sh block after its "<!-- recipe: NAME -->" marker), on folders
# with awkward names, upper-case extensions, an earlier output and one
# damaged file. Every output must be what molvane makes of its input alone,
# and the recipe's status must say whether every file converted.
#
#   readme_recipes.sh MOLVANE README [EMULATOR...]
set -euo pipefail
. "$(dirname "$0")/../support/tmpdir.sh"
molvane=$(realpath "$1")
readme=$(realpath "$2")
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }

recipe() {  # NAME: the recipe's shell text
  awk -v marker="<!-- recipe: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$readme"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# molvane on PATH, as the README's recipes call it.
mkdir "$work/bin"
if [ $# -eq 0 ]; then
  ln -s "$molvane" "$work/bin/molvane"
else
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$*" "$molvane" >"$work/bin/molvane"
  chmod +x "$work/bin/molvane"
fi
export PATH="$work/bin:$PATH"

sample() {  # FILE: a small 16-bit stereo recording, its samples told apart by the name
  python3 - "$1" <<'PY'
import struct, sys, zlib
name = sys.argv[1]
data = bytes((zlib.crc32(name.encode()) + i) & 0xFF for i in range(400))
fmt = struct.pack("<HHIIHH", 1, 2, 8000, 32000, 4, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
open(name, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
}

nl='
'
inputs_top=("plain.wav" "-dash.wav" "with space.wav" "new${nl}line.wav" "UPPER.WAV" "Mixed.Wav")
inputs_sub=("-rec/take 1.wav" "-rec/-x.WAV" "deep/er/z.wav")

# A fresh folder: the inputs, an earlier output, a file that is not a
# recording, and (unless told "clean") a damaged recording.
setup() {  # DIR [clean]
  rm -rf "$1" && mkdir -p "$1/-rec" "$1/deep/er"
  (
    cd "$1"
    for f in "${inputs_top[@]}" "${inputs_sub[@]}"; do sample "$f"; done
    sample molvane-old.wav
    echo "not a recording" >notes.txt
    [ "${2:-}" = clean ] || printf 'RIFX and nothing else' >broken.wav
  )
}

# What molvane makes of FILE on its own, in a folder of its own.
expected() {  # DIR FILE
  local one
  one=$(mktemp -d)
  cp "$1/$2" "$one/in.wav"
  (cd "$one" && molvane in.wav >/dev/null) || true
  cat "$one/molvane-in.wav"
  rm -rf "$one"
}

check() {  # RECIPE DIR CONVERTED... : the outputs in DIR after RECIPE ran
  local name=$1 dir=$2 f out
  shift 2
  for f in "$@"; do
    out="$(dirname -- "$f")/molvane-$(basename -- "$f")"
    [ -f "$dir/$out" ] || fail "$name: no $out"
    cmp -s "$dir/$out" <(expected "$dir" "$f") || fail "$name: $out is not the conversion of $f"
  done
  [ ! -e "$dir/molvane-molvane-old.wav" ] || fail "$name: converted an earlier output"
  [ ! -e "$dir/molvane-notes.txt" ] || fail "$name: converted a file that is not .wav"
}

run() {  # NAME DIR: runs the recipe in DIR, prints its status
  local status=0
  (cd "$2" && sh -c "$(recipe "$1")" >/dev/null) || status=$?
  echo "$status"
}

for name in tree folder; do
  [ -n "$(recipe "$name")" ] || fail "no recipe \"$name\" in $readme"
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
