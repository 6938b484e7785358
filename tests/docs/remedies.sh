#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every remedy the README's table of header error codes prints as a
# command, run exactly as printed on a file that raises that code (made by
# a real writer where one writes such files, by hand otherwise): molvane
# must first refuse the file with that code, then convert the remedied file
# with status 0, and the samples must decode unchanged (or, where the remedy
# says it rounds them, as the rounding gives). Codes without a remedy must
# say plainly that the file cannot be repaired or converted.
#
#   remedies.sh MOLVANE README [EMULATOR...]
. "$(dirname "$0")/../support/documents.sh"
for tool in sox ffmpeg python3 cmp; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# The "What you can do" cell of CODE's row, as the README has it.
remedy_cell() {  # CODE
  table header-errors | awk -F'\t' -v code="$1" '$1 == code { print $NF }'
}
# The command in the cell that starts with PREFIX.
remedy() {  # CODE PREFIX
  remedy_cell "$1" | grep -o '`[^`]*`' | tr -d '`' | grep -m1 -F -- "$2" || true
}

# Files that raise a code, by hand: a 16-bit, 8-bit or 24-bit stereo file
# with the float tag, one in lower case "riff", one with LIST before "fmt ".
by_hand() {  # KIND FILE
  python3 - "$@" <<'PY'
import struct, sys
kind, name = sys.argv[1:]
def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")
def fmt(tag, bits):
    align = 2 * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, 2, 8000, 8000 * align, align, bits))
frames = {8: bytes((i * 7) % 256 for i in range(2000)),
          16: b"".join(struct.pack("<hh", i * 37 % 30000 - 15000, i * 91 % 20000 - 10000) for i in range(1000)),
          24: b"".join(struct.pack("<i", i * 12345 % 8000000 - 4000000)[:3] for i in range(2000))}
tag, chunks = b"RIFF", None
if kind.startswith("float"):
    bits = int(kind[5:])
    chunks = [fmt(3, bits), chunk(b"data", frames[bits])]
elif kind == "lower-riff":
    tag, chunks = b"riff", [fmt(1, 16), chunk(b"data", frames[16])]
elif kind == "list-first":
    chunks = [chunk(b"LIST", b"INFOISFT\x05\0\0\0test\0"), fmt(1, 16), chunk(b"data", frames[16])]
body = b"WAVE" + b"".join(chunks)
open(name, "wb").write(tag + struct.pack("<I", len(body)) + body)
PY
}

synth=(synth 0.2 sine 440 sine 660)
make_input() {  # CASE: writes in.wav
  case $1 in
    rifx) sox -n -B -r 8000 -c 2 -b 16 -e signed-integer -t wav in.wav "${synth[@]}" ;;
    lower-riff | list-first | float8 | float16 | float24) by_hand "$1" in.wav ;;
    extensible) ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=0.2:sample_rate=8000" -ac 2 \
      -c:a pcm_s24le in.wav ;;
    three-channels) sox -n -r 8000 -c 3 -b 16 -t wavpcm in.wav synth 0.2 sine 440 sine 550 sine 660 ;;
    float64) sox -n -r 8000 -c 2 -b 64 -e floating-point -t wavpcm in.wav "${synth[@]}" ;;
    pcm32) sox -n -r 8000 -c 2 -b 24 -t wavpcm s24.wav "${synth[@]}" &&
      sox s24.wav -b 32 -e signed-integer -t wavpcm in.wav ;;
  esac
}

# The samples of FILE as sox decodes them, in the given raw encoding, or
# the bytes of its data chunk.
decoded() {  # FILE HOW
  case $2 in
    data) python3 -c 'import sys; b = open(sys.argv[1], "rb").read(); print(b[b.index(b"data") + 8:].hex())' "$1" ;;
    remix) sox "$1" -t raw -e signed-integer -b 16 - remix 1 2 | od -An -tx1 ;;
    *) sox "$1" -t raw $2 - | od -An -tx1 ;;
  esac
}

# case, code, the remedy's first word(s), how the samples compare before and
# after (for "remix", the input's first two channels).
cases=(
  "rifx 1 sox -e%signed-integer%-b%16"
  "lower-riff 1 {%printf data"
  "list-first 3 sox data"
  "extensible 5 sox -e%signed-integer%-b%32"
  "three-channels 6 sox remix"
  "float64 9 sox -e%floating-point%-b%32"
  "float8 10 sox data"
  "float16 11 sox data"
  "float24 12 sox data"
  "pcm32 13 sox -e%signed-integer%-b%32"
)
for c in "${cases[@]}"; do
  read -r name code prefix how <<<"$c"
  prefix=${prefix//%/ }
  how=${how//%/ }
  dir=$work/$name
  mkdir "$dir"
  cd "$dir"
  make_input "$name"
  console=$("${runner[@]}" "$molvane" in.wav) && fail "$name: molvane converted the file the remedy is for"
  [[ $console == *"Error in .wav file header [$code]" ]] || fail "$name: not refused with code $code: $console"
  command=$(remedy "$code" "$prefix ")
  [ -n "$command" ] || fail "code $code: no remedy starting with \"$prefix\" in the README"
  sh -c "$command" 2>/dev/null || fail "$name: the remedy failed: $command"
  "${runner[@]}" "$molvane" out.wav >/dev/null || fail "$name: molvane refused the remedied file (code $code: $command)"
  if [ "$how" = remix ]; then before=$(decoded in.wav remix); else before=$(decoded in.wav "$how"); fi
  [ "$before" = "$(decoded out.wav "$how")" ] || fail "$name: other samples after the remedy: $command"
  echo "code $code ($name): $command converts, samples unchanged"
  cd "$work"
done

# Codes without a command say so.
for code in 0 2 4 7 8 25; do
  remedy_cell "$code" | grep -q 'cannot be' || fail "code $code: the README neither gives a remedy nor says it cannot be repaired"
done
echo "codes 0, 2, 4, 7, 8 and 25: documented as beyond repair"
