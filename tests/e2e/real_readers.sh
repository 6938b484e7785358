#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Recordings from real writers (sox, ffmpeg, Python's wave module, and
# hand-made files with odd chunks and a receiver chunk), converted, then read
# back by real readers: the output must decode to exactly the samples and the
# frame count of the input.
#
#   real_readers.sh MOLVANE [EMULATOR...]
#
# A molvane built for another machine runs under EMULATOR (qemu-user).
# Fails, never skips, when one of the tools is missing.
. "$(dirname "$0")/../support/script.sh"

molvane=$(realpath "$1")
shift
runner=("$@")
for tool in sox soxi ffmpeg sndfile-info python3 cmp; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

cd "$work"

# --- recordings ----------------------------------------------------------
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer -t wavpcm sox-u8-mono.wav synth 0.3 sine 440
sox -n -r 8000 -c 2 -b 8 -e unsigned-integer -t wavpcm sox-u8-stereo.wav synth 0.3 sine 440 sine 660
sox -n -r 8000 -c 1 -b 16 -e signed-integer -t wavpcm sox-s16-mono.wav synth 0.3 sine 440
sox -n -r 8000 -c 2 -b 16 -e signed-integer -t wavpcm sox-s16-stereo.wav synth 0.3 sine 440 sine 660
sox -n -r 8000 -c 1 -b 24 -e signed-integer -t wavpcm sox-s24-mono.wav synth 0.3 sine 440
sox -n -r 8000 -c 2 -b 24 -e signed-integer -t wavpcm sox-s24-stereo.wav synth 0.3 sine 440 sine 660
sox -n -r 8000 -c 1 -b 32 -e floating-point -t wavpcm sox-f32-mono.wav synth 0.3 sine 440
sox -n -r 8000 -c 2 -b 32 -e floating-point -t wavpcm sox-f32-stereo.wav synth 0.3 sine 440 sine 660

# ffmpeg with metadata writes a LIST chunk ahead of "data".
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=0.3:sample_rate=8000" -ac 2 -c:a pcm_s16le \
  -metadata title="molvane test" -metadata artist="test" ffmpeg-s16-list.wav
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=0.3:sample_rate=8000" -ac 1 -c:a pcm_u8 \
  -metadata title="odd" ffmpeg-u8-list.wav

python3 - <<'EOF'
import math, struct, wave

frames = b"".join(struct.pack("<hh", int(9000 * math.sin(i / 7)), int(9000 * math.cos(i / 5))) for i in range(2399))
with wave.open("python-s16-stereo.wav", "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(8000); w.writeframes(frames)

def chunk(tag, body, pad=True):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if pad and len(body) % 2 else b"")

def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body

fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 8000, 32000, 4, 16))
# An odd-sized chunk and its pad byte before "data".
open("odd-list-padded.wav", "wb").write(riff(fmt, chunk(b"LIST", b"INFOISFT\x05\0\0\0test\0"), chunk(b"data", frames)))
# A receiver chunk whose payload must arrive in the output.
payload = bytes(range(0x41, 0x41 + 34))
open("receiver.wav", "wb").write(riff(fmt, chunk(b"rcvr", payload), chunk(b"data", frames)))
open("receiver.payload", "wb").write(payload)
EOF

# --- convert and read back -------------------------------------------------
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for in in *.wav; do
  out="molvane-$in"
  console=$("${runner[@]}" "$molvane" "$in") || { fail "$in: molvane exited $? with: $console"; continue; }
  [ "$console" = "$(printf '\n Convert %s to Molvane format (%s)' "$in" "$out")" ] || fail "$in: console text"

  # The receiver chunk sits right after the format chunk, "data" after it.
  python3 - "$in" "$out" <<'EOF' || fail "$in: layout"
import struct, sys
src, dst = (open(p, "rb").read() for p in sys.argv[1:])
n = struct.unpack_from("<I", src, 16)[0]
head = 20 + n + (n & 1)
assert dst[:20 + n] == src[:20 + n], "header and format chunk unchanged"
assert dst[head:head + 8] == b"rcvr\x22\0\0\0", "receiver chunk"
assert dst[head + 42:head + 46] == b"data", "data follows the receiver chunk"
pos = src.index(b"data", 20 + n)
assert dst[head + 42:] == src[pos:], "data chunk and every byte after it"
EOF

  sox "$in" -t raw in.raw
  sox "$out" -t raw out.raw
  cmp -s in.raw out.raw || fail "$in: sox decodes other samples"
  [ "$(soxi -s "$in")" = "$(soxi -s "$out")" ] || fail "$in: sox counts other samples"

  ffmpeg -nostdin -v error -i "$in" -f s32le -y in.s32
  ffmpeg -nostdin -v error -i "$out" -f s32le -y out.s32
  cmp -s in.s32 out.s32 || fail "$in: ffmpeg decodes other samples"

  frames_in=$(sndfile-info "$in" | awk '/^Frames/ {print $3}')
  frames_out=$(sndfile-info "$out" | awk '/^Frames/ {print $3}')
  [ -n "$frames_in" ] && [ "$frames_in" = "$frames_out" ] || fail "$in: libsndfile frames $frames_in vs $frames_out"
  echo "ok: $in ($frames_out frames)"
done

# The receiver payload arrives intact.
python3 - <<'EOF' || fail "receiver payload"
out = open("molvane-receiver.wav", "rb").read()
assert out[36 + 8:36 + 42] == open("receiver.payload", "rb").read()
EOF

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "all real-reader checks passed"
