#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's table of console messages, held to the program: each
# message, read from the table (with IN, OUT and CODE filled in and \n as a
# line break), must be exactly what molvane prints in that situation, after
# the banner, with the exit status the table of statuses gives. (The read
# failure needs an input that fails part way; the end-to-end suite makes one
# with a pseudo-terminal.)
#
#   documented_messages.sh MOLVANE README [EMULATOR...]
. "$(dirname "$0")/../support/documents.sh"
cd "$work"

# The first `...` of the row whose situation starts with SITUATION, with
# \n as a line break and NAME=VALUE pairs filled in, into $msg.
message() {  # SITUATION [NAME=VALUE...]
  local text pair
  text=$(table messages | awk -F'\t' -v situation="$1" 'index($1, situation) == 1 { print $2 }' | cut -d'`' -f2)
  [ -n "$text" ] || fail "no message for \"$1\" in the README"
  shift
  for pair in "$@"; do text=${text//${pair%%=*}/${pair#*=}}; done
  printf -v msg '%b' "$text"
}
status_of() {  # STATUS: the table of statuses must list it
  table exit-status | cut -f1 | grep -qx -- "$1" || fail "exit status $1 is not in the README's table"
}
# Runs molvane with ARGS and checks it printed $want and exited STATUS.
expect() {  # STATUS ARGS...
  local status=$1 got rc=0
  shift
  got=$("${runner[@]}" "$molvane" "$@"; s=$?; printf x; exit "$s") || rc=$?
  got=${got%x}
  status_of "$status"
  [ "$rc" -eq "$status" ] || fail "molvane $*: status $rc, the README says $status"
  [ "$got" = "$want" ] || fail "molvane $*: printed"$'\n'"$got"$'\n'"the README says"$'\n'"$want"
}
# $want: the banner for IN, then the message of SITUATION with its values.
after_banner() {  # IN [SITUATION [NAME=VALUE...]]
  message "before anything else" IN="$1" OUT="molvane-$1"
  want=$msg
  if [ $# -gt 1 ]; then
    shift
    message "$@"
    want+=$msg
  fi
}
wav() {  # FILE FORMAT_TAG BLOCK_ALIGN
  python3 -c '
import struct, sys
name, tag, align = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = bytes(range(40))
body = b"WAVE" + b"fmt " + struct.pack("<IHHIIHH", 16, tag, 2, 8000, 8000 * align, align, 8 * align // 2) \
    + b"data" + struct.pack("<I", len(data)) + data
open(name, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)' "$@"
}

message "not exactly one argument"
want=$msg
expect 0
expect 0 a.wav b.wav
wav good.wav 1 4
after_banner good.wav
expect 0 good.wav
after_banner gone.wav "input cannot be opened" IN=gone.wav
expect 1 gone.wav
mkdir folder
after_banner folder "input cannot be opened" IN=folder
expect 1 folder
mkdir rec
wav rec/x.wav 1 4
after_banner rec/x.wav "output cannot be opened" OUT=molvane-rec/x.wav
expect 1 rec/x.wav
printf 'RIFX and the rest' >bad.wav
after_banner bad.wav "header error" CODE=1
expect 1 bad.wav
wav extensible.wav 65534 4
grep -q 'for code 5 preceded by `Unknown wFormatTag.`' "$readme" || fail "the README does not say what precedes code 5"
after_banner extensible.wav
message "header error" CODE=5
want+="Unknown wFormatTag.$msg"
expect 1 extensible.wav
wav full.wav 1 4
ln -s /dev/full molvane-full.wav
after_banner full.wav "the output did not take a write"
expect 1 full.wav
echo "every message of the README's table is what molvane prints, with the status its table gives"
