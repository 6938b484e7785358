#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times molvane against cat on the same files, runs of the two interleaved,
# inputs in the page cache, and prints the median ratios and peak memory.
#
#   bench/compare.sh [RUNS]        (default 11 runs of each command)
#
# Builds the release preset if needed. The test files go to $BENCH_DIR, by
# default build/bench-data, and are kept for the next run: a recording of
# $BENCH_MIB MiB (default 1024), one with a chunk of half that size before
# "data", and one of 1 MiB.
# Also times sox and ffmpeg rewriting the same file, where they are installed.
#
# Then batches, as the README's recipes run them: a tree of
# $BENCH_BATCH_SMALL files of 64 KiB (default 10000) and one of
# $BENCH_BATCH_LARGE files of 4 MiB (default 1000), each converted by the
# xargs recipe and by the GNU parallel recipe (taken from the README as they
# stand), against cp of the same files the same way (xargs -P 4, each in its
# folder), $BENCH_BATCH_RUNS runs of each (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-11}
mib=${BENCH_MIB:-1024}
batch_small=${BENCH_BATCH_SMALL:-10000}
batch_large=${BENCH_BATCH_LARGE:-1000}
batch_runs=${BENCH_BATCH_RUNS:-3}
readme_recipe=$PWD/scripts/readme-recipe
data=${BENCH_DIR:-$PWD/build/bench-data}
molvane=$PWD/build/release/molvane
[ -x "$molvane" ] || cmake --workflow --preset release >/dev/null
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 1; }
mkdir -p "$data"
cd "$data"

# The header of a 16-bit stereo PCM file with D data bytes: up to and
# including the data chunk's size, or, given L, up to the size of a LIST
# chunk of L bytes that comes before "data".
header() {  # D [L]
  python3 - "$@" <<'EOF'
import struct, sys
d = int(sys.argv[1]); l = int(sys.argv[2]) if len(sys.argv) > 2 else -1
extra = 8 + l if l >= 0 else 0
h = b"RIFF" + struct.pack("<I", (36 + extra + d) & 0xFFFFFFFF) + b"WAVE"
h += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16)
if l >= 0:
    h += b"LIST" + struct.pack("<I", l)
else:
    h += b"data" + struct.pack("<I", d)
sys.stdout.buffer.write(h)
EOF
}
make_file() {  # NAME D [L]
  local name=$1 d=$2 l=${3:-}
  [ -f "$name" ] && return
  if [ -n "$l" ]; then
    { header 16 "$l"; head -c "$l" /dev/urandom; printf 'data\020\0\0\0'; head -c 16 /dev/zero; } >"$name.tmp"
  else
    { header "$d"; head -c "$d" /dev/urandom; } >"$name.tmp"
  fi
  mv "$name.tmp" "$name"
}
make_file "big-$mib.wav" $((mib << 20))
make_file small.wav $((1 << 20))
make_file "skip-$mib.wav" 0 $((mib << 19))
ln -sf "big-$mib.wav" big.wav
ln -sf "skip-$mib.wav" skip.wav
cat big.wav small.wav skip.wav >/dev/null  # into the page cache

# seconds and peak KiB of one run: "SECONDS KIB"
measure() {
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f %M -o time.out "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", b - a}') $(cat time.out)"
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# compare LABEL "COMMAND A" "COMMAND B": median wall time of A over B, and
# the median of the pair-by-pair ratios.
compare() {
  local label=$1 a=$2 b=$3 i ra rb
  : >a.times; : >b.times; : >ratios
  for ((i = 0; i <= runs; i++)); do
    rm -f out.wav molvane-*.wav x.wav
    ra=$(measure sh -c "$a")
    rm -f out.wav molvane-*.wav x.wav
    rb=$(measure sh -c "$b")
    [ "$i" -eq 0 ] && continue  # warm-up pair
    echo "${ra% *}" >>a.times; echo "${rb% *}" >>b.times
    awk -v a="${ra% *}" -v b="${rb% *}" 'BEGIN {printf "%.4f\n", a / b}' >>ratios
  done
  printf '| %s | %.3f | %.3f | %.2f |\n' "$label" "$(median <a.times)" "$(median <b.times)" "$(median <ratios)"
}

echo "$runs runs each, interleaved; medians"
echo
echo "| What | A median s | B median s | A/B (median of pairs) |"
echo "|---|---|---|---|"
compare "convert $mib MiB (A) vs cat in > out (B)" "$molvane big.wav" "cat big.wav > out.wav"
# The same recording arriving through a FIFO from a writer (as from a
# recorder or a decompressor), against cat reading the same FIFO.
compare "convert $mib MiB from a FIFO (A) vs cat FIFO > out (B)" \
  "rm -f x.wav && mkfifo x.wav && { cat big.wav > x.wav & $molvane x.wav; wait; }" \
  "rm -f x.wav && mkfifo x.wav && { cat big.wav > x.wav & cat x.wav > out.wav; wait; }"
compare "skip a $((mib / 2)) MiB chunk (A) vs cat in > /dev/null (B)" "$molvane skip.wav" "cat skip.wav > /dev/null"
if command -v sox >/dev/null; then
  compare "sox in out (A) vs cat in > out (B)" "sox big.wav out.wav" "cat big.wav > out.wav"
fi
if command -v ffmpeg >/dev/null; then
  compare "ffmpeg -c copy (A) vs cat in > out (B)" \
    "ffmpeg -nostdin -loglevel error -y -i big.wav -c copy out.wav" "cat big.wav > out.wav"
fi

recipe() { "$readme_recipe" "$1"; }  # NAME: as the README has it
# A tree of COUNT recordings of SIZE bytes, 100 to a folder.
make_tree() {  # DIR COUNT SIZE
  [ -f "$1/done" ] && return
  rm -rf "$1" && mkdir -p "$1"
  make_file "$1/one.wav" "$(($3 - 44))"
  local i
  for ((i = 0; i < $2; i++)); do
    mkdir -p "$1/f$((i / 100))"
    cp "$1/one.wav" "$1/f$((i / 100))/take $i.wav"
  done
  rm "$1/one.wav"
  touch "$1/done"
}
copy_recipe="find . -type f -iname '*.wav' ! -name 'molvane-*' -printf '%h\\0%f\\0' |
  xargs -0 -r -n 2 -P 4 sh -c 'cd \"\$1\" && exec cp \"\$2\" \"molvane-\$2\"' sh"
# compare_batch LABEL DIR "RECIPE": the recipe in DIR against the copy, each
# run on a tree without outputs, the outputs (or copies) removed between runs.
compare_batch() {
  local label=$1 dir=$2 a=$3 i ra rb
  local clean="find . -name 'molvane-*' -delete && rm -f molvane.joblog"
  : >a.times; : >b.times; : >ratios
  for ((i = 0; i < batch_runs; i++)); do
    (cd "$dir" && sh -c "$clean")
    ra=$(cd "$dir" && measure sh -c "$a")
    (cd "$dir" && sh -c "$clean")
    rb=$(cd "$dir" && measure sh -c "$copy_recipe")
    echo "${ra% *}" >>a.times; echo "${rb% *}" >>b.times
    awk -v a="${ra% *}" -v b="${rb% *}" 'BEGIN {printf "%.4f\n", a / b}' >>ratios
  done
  (cd "$dir" && sh -c "$clean")
  printf '| %s | %.3f | %.3f | %.2f |\n' "$label" "$(median <a.times)" "$(median <b.times)" "$(median <ratios)"
}
make_tree batch-64k "$batch_small" $((64 << 10))
make_tree batch-4m "$batch_large" $((4 << 20))
export PATH="$(dirname "$molvane"):$PATH"
if command -v parallel >/dev/null; then recipes=(tree parallel); else recipes=(tree); fi
echo
echo "Batches, $batch_runs runs each; the copy is cp run the same way (xargs -P 4)"
echo
echo "| What | A median s | B median s | A/B (median of pairs) |"
echo "|---|---|---|---|"
for r in "${recipes[@]}"; do
  text=$(recipe "$r")
  compare_batch "recipe $r, $batch_small files of 64 KiB (A) vs cp (B)" batch-64k "$text"
  compare_batch "recipe $r, $batch_large files of 4 MiB (A) vs cp (B)" batch-4m "$text"
done

echo
echo "| Peak resident memory of molvane | KiB |"
echo "|---|---|"
for f in small.wav big.wav; do
  rm -f molvane-*.wav
  printf '| %s | %s |\n' "$(stat -L -c %s "$f") bytes" "$(measure "$molvane" "$f" | cut -d' ' -f2)"
done
rm -f out.wav molvane-*.wav x.wav time.out a.times b.times ratios
