# SPDX-License-Identifier: MIT
# Sourced by the tests of the documented batch recipes, with their
# arguments: MOLVANE [EMULATOR...]. Reads a recipe as it stands in the
# project's documents (README.md, BATCH.md, CONTRIBUTING.md: whichever
# marks it, through scripts/sync-docs) and, when the caller has set
# $manual to the manual page first, as the page prints it too; puts
# molvane on PATH as the recipes call it, makes a tree of awkward names,
# and knows what a right output is; where the caller has set $molvane_batch
# to molvane-batch, puts that on PATH too. Sets molvane, manual and runner
# (the emulator to start the programs under, if any), and a folder $work
# removed at the end.
here=$(realpath "$(dirname "${BASH_SOURCE[0]}")")
. "$here/../support/script.sh"
molvane=$(realpath "$1")
manual=${manual:+$(realpath "$manual")}
molvane_batch=${molvane_batch:+$(realpath "$molvane_batch")}
shift
runner=("$@")

document_recipe() {  # NAME
  "$here/../../scripts/readme-recipe" "$1" || true
}

# The same recipe in the manual page: the .EX block after its
# '.\" BEGIN NAME' comment, with roff's escapes turned back into the
# characters a reader types.
manual_recipe() {  # NAME
  awk -v marker=".\\\\\" BEGIN $1" '
    $0 == marker { found = 1; next }
    found && /^\.EX$/ { inside = 1; next }
    inside && /^\.EE$/ { exit }
    inside { print }' "$manual" |
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\e/\\/g' -e 's/\\&//g'
}

# The recipe as the documents print it, and as the manual page does where
# the caller holds it to the page: the two must agree.
recipe() {  # NAME
  local from_document from_manual
  from_document=$(document_recipe "$1")
  [ -n "$from_document" ] || fail "no recipe \"$1\" in the documents"
  if [ -n "$manual" ]; then
    from_manual=$(manual_recipe "$1")
    [ -n "$from_manual" ] || fail "no recipe \"$1\" in $manual"
    [ "$from_document" = "$from_manual" ] ||
      fail "recipe \"$1\" differs between the documents and $manual:"$'\n'"$from_document"$'\n'"---"$'\n'"$from_manual"
  fi
  printf '%s\n' "$from_document"
}

# molvane (and molvane-batch) on PATH, as the recipes call them.
mkdir "$work/bin"
on_path() {  # PROGRAM NAME
  if [ ${#runner[@]} -eq 0 ]; then
    ln -s "$1" "$work/bin/$2"
  else
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${runner[*]}" "$1" >"$work/bin/$2"
    chmod +x "$work/bin/$2"
  fi
}
on_path "$molvane" molvane
[ -z "$molvane_batch" ] || on_path "$molvane_batch" molvane-batch
export PATH="$work/bin:$PATH"

sample() {  # FILE [BYTES]: a 16-bit stereo recording, its samples told apart by the name
  python3 - "$1" "${2:-400}" <<'PY'
import struct, sys, zlib
name, size = sys.argv[1], int(sys.argv[2])
seed = zlib.crc32(name.encode())
data = (bytes((seed + i) & 0xFF for i in range(256)) * (size // 256 + 1))[:size]
fmt = struct.pack("<HHIIHH", 1, 2, 8000, 32000, 4, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
open(name, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
}

nl='
'
# The longest name whose output name (8 bytes longer) a file system takes,
# and one byte more, which fails as with molvane alone.
longest=$(printf '%0243d.wav' 0)
too_long=$(printf '%0244d.wav' 0)
inputs_top=("plain.wav" "-dash.wav" "with space.wav" "new${nl}line.wav" "UPPER.WAV" "Mixed.Wav" "$longest")
inputs_sub=("-rec/take 1.wav" "-rec/-x.WAV" "deep/er/z.wav" "new${nl}folder/take.wav")

# A fresh folder: the inputs, an earlier output, a file that is not a
# recording, and (unless told "clean") a damaged recording.
setup() {  # DIR [clean]
  rm -rf "$1" && mkdir -p "$1/-rec" "$1/deep/er" "$1/new${nl}folder"
  (
    cd "$1"
    for f in "${inputs_top[@]}" "${inputs_sub[@]}"; do sample "$f"; done
    sample molvane-old.wav
    echo "not a recording" >notes.txt
    if [ "${2:-}" != clean ]; then
      printf 'RIFX and nothing else' >broken.wav
      sample "$too_long"
    fi
  )
}

# What molvane makes of FILE on its own, in a folder of its own.
expected() {  # DIR FILE
  local one
  one=$(mktemp -d)
  cp -- "$1/$2" "$one/in.wav"
  (cd "$one" && molvane in.wav >/dev/null) || true
  cat "$one/molvane-in.wav"
  rm -rf "$one"
}

output_of() {  # FILE: the output's path beside it
  echo "$(dirname -- "$1")/molvane-$(basename -- "$1")"
}

# For the tests that stop a batch part way: the right output of each of
# FILES in DIR, written once to EXPECTED/N (N its place in the list), and
# the check, run as often as wanted, that every output under its final
# name is whole.
expect_all() {  # DIR EXPECTED FILE...
  local dir=$1 into=$2 i
  shift 2
  local -a files=("$@")
  mkdir -p "$into"
  for i in "${!files[@]}"; do expected "$dir" "${files[$i]}" >"$into/$i"; done
}
no_partial_output() {  # WHEN DIR EXPECTED FILE...
  local when=$1 dir=$2 from=$3 i out
  shift 3
  local -a files=("$@")
  for i in "${!files[@]}"; do
    out=$(output_of "${files[$i]}")
    if [ -e "$dir/$out" ]; then
      cmp -s "$dir/$out" "$from/$i" || fail "$when: $out is under its final name but not whole"
    fi
  done
}

check() {  # RECIPE DIR CONVERTED... : the outputs in DIR after RECIPE ran
  local name=$1 dir=$2 f out
  shift 2
  for f in "$@"; do
    out=$(output_of "$f")
    [ -f "$dir/$out" ] || fail "$name: no $out"
    [ ! -L "$dir/$out" ] || fail "$name: $out is a link, not an output"
    cmp -s "$dir/$out" <(expected "$dir" "$f") || fail "$name: $out is not the conversion of $f"
  done
  [ ! -e "$dir/molvane-molvane-old.wav" ] || fail "$name: converted an earlier output"
  [ ! -e "$dir/molvane-notes.txt" ] || fail "$name: converted a file that is not .wav"
}

# After a run on a tree that was not clean: the file whose output name is
# too long failed, and said so on the console in CONSOLE.
check_too_long() {  # RECIPE DIR CONSOLE
  [ -z "$(find "$2" -name "molvane-$too_long*")" ] || fail "$1: an output of the name that is too long"
  # (molvane names the output as it opens it, molvane-batch with its folder)
  grep -F "Could not open " "$3" | grep -qF "molvane-$too_long" ||
    fail "$1: the name that is too long failed without its message"
}

# For the tests that stop a batch and resume it: stand-ins of molvane log
# their runs NUL-ended, "TASK NAME" or just "NAME" (the bare file name).
runs() { tr '\n\0' '|\n' <"$1"; }  # LOG: one run a line, a newline in a name shown as "|"
names() {  # FILE...: their bare names as runs() shows them, sorted
  local f
  for f; do printf '%s\0' "${f##*/}"; done | tr '\n\0' '|\n' | sort
}
# The names among ALL that are not in DONE (both as names() prints them).
not_in() { comm -23 <(printf '%s\n' "$1") <(printf '%s\n' "$2"); }  # ALL DONE
# The names (as names() prints them) of the FILES in DIR that have no
# output beside them: a regular file, not a link.
without_output() {  # DIR FILE...
  local dir=$1 f out
  local -a left=()
  shift
  for f; do
    out=$dir/$(output_of "$f")
    [ -f "$out" ] && [ ! -L "$out" ] || left+=("$f")
  done
  [ ${#left[@]} -eq 0 ] || names "${left[@]}"
}

# For the tests of a shared folder: another user (nobody) has planted, in
# the recordings' folders, links at names a batch might use, pointing into
# VICTIM, a folder of files of the user who runs the batch. After the batch
# every one of those files must be there with its bytes, and every planted
# link that is not at an output name must still be there.
victim_files() {  # VICTIM
  mkdir "$1"
  local f
  for f in one two three; do printf 'the %s file of the user who runs the batch\n' "$f" >"$1/$f"; done
  cp -a "$1" "$1.before"
}
plant() {  # TARGET PATH...: links at PATH... to TARGET, owned by another user
  # (by root's test run; a user's own run plants them as itself: a link is
  # followed or not whoever owns it, only the kernel's protected_symlinks
  # in sticky folders looks at the owner, and the folders here are not)
  local target=$1 p
  shift
  for p; do
    ln -s "$target" "$p" || fail "cannot plant a link at $p"
    [ "$(id -u)" -ne 0 ] || chown -h nobody:nogroup "$p"
  done
}
victim_intact() {  # WHEN VICTIM
  local changed
  changed=$(diff -r "$2.before" "$2" 2>&1) || fail "$1: a planted link made the batch change the files it points to: $changed"
}
still_links() {  # WHEN PATH...
  local when=$1 p
  shift
  for p; do [ -L "$p" ] || fail "$when: the batch removed or replaced the link another user planted at $p"; done
}

# For the tests that run a batch again: which outputs a run wrote, told by
# the outputs' inodes (molvane-batch publishes a new file under the name;
# one it left alone keeps its inode).
outputs_now() {  # DIR FILE...: "N INODE" for each FILE with an output (N its place in the list)
  local dir=$1 i out
  shift
  local -a files=("$@")
  for i in "${!files[@]}"; do
    out=$dir/$(output_of "${files[$i]}")
    if [ -f "$out" ] && [ ! -L "$out" ]; then echo "$i $(stat -c %i -- "$out")"; fi
  done
}
written_between() {  # BEFORE AFTER FILE...: the FILES (as names() prints them) whose output is new in AFTER
  local before=$1 after=$2 i
  shift 2
  local -a files=("$@") written=()
  for i in $(comm -13 <(sort <<<"$before") <(sort <<<"$after") | cut -d ' ' -f 1); do written+=("${files[$i]}"); done
  [ ${#written[@]} -eq 0 ] || names "${written[@]}"
}

# A live recording that stalls: a FIFO at PATH whose writer (in the
# background, its pid in $stall_writer) writes the first part of a
# recording, then waits.
stalled_fifo() {  # PATH
  local whole
  whole=$(mktemp "$work/whole.XXXXXX")
  sample "$whole" 400000
  mkfifo "$1"
  { head -c 100000 "$whole"; exec sleep 600; } >"$1" &
  stall_writer=$!
}
