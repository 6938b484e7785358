#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times molvane against what a user would run instead (cat, cp, sox,
# ffmpeg) and against the physical job of the format done by each method
# the system offers (bench/shifted_copy.cpp: the 86 header bytes, then the
# rest of the input moved 42 bytes on), on the same files. The two commands
# of a pair run interleaved, inputs in the page cache, dirty pages written
# out (sync) before each run. It prints each pair's median times and the
# median of the pair-by-pair ratios with their spread (min-max), then the
# summary table that the README carries as it stands.
#
#   bench/compare.sh [RUNS]        (default 11 runs of each command)
#
# Builds the release and release-portable presets (the program without the
# kernel copy) and the shifted-copy program. The test files go to
# $BENCH_DIR, by default build/bench-data, and are kept for the next run:
# recordings of $BENCH_MIB MiB (default 1024) and $BENCH_MID_MIB MiB
# (default 256), one with a chunk of half the first size before "data", one
# of 1 MiB and one of 44 bytes (no samples).
#
# Starts: $BENCH_STARTS conversions of the 44-byte file (default 500)
# against as many cats of it, and as many runs on a missing file against
# /bin/true. Batches: a tree of $BENCH_BATCH_SMALL files of 64 KiB (default
# 10000) and one of $BENCH_BATCH_LARGE files of 4 MiB (default 1000), each
# converted one file at a time (xargs -P 1) and by the README's xargs and
# GNU parallel recipes, against cp of the same files the same way,
# $BENCH_BATCH_RUNS runs of each (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-11}
mib=${BENCH_MIB:-1024}
mid_mib=${BENCH_MID_MIB:-256}
starts=${BENCH_STARTS:-500}
batch_small=${BENCH_BATCH_SMALL:-10000}
batch_large=${BENCH_BATCH_LARGE:-1000}
batch_runs=${BENCH_BATCH_RUNS:-3}
readme_recipe=$PWD/scripts/readme-recipe
data=${BENCH_DIR:-$PWD/build/bench-data}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 1; }
# Built every time (a no-op when up to date), so that no older binary is timed.
cmake --workflow --preset release >/dev/null
cmake --preset release-portable >/dev/null && cmake --build --preset release-portable >/dev/null
molvane=$PWD/build/release/molvane
portable=$PWD/build/release-portable/molvane
mkdir -p "$data"
shifted=$data/shifted_copy
"${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -Werror -o "$shifted" bench/shifted_copy.cpp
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
make_file "mid-$mid_mib.wav" $((mid_mib << 20))
make_file small.wav $((1 << 20))
make_file f44.wav 0
make_file "skip-$mib.wav" 0 $((mib << 19))
ln -sf "big-$mib.wav" big.wav
ln -sf "mid-$mid_mib.wav" mid.wav
ln -sf "skip-$mib.wav" skip.wav
rm -f missing.wav
cat big.wav mid.wav small.wav skip.wav >/dev/null  # into the page cache
# The shifted copy writes what molvane writes, or it times other work.
"$molvane" small.wav >/dev/null && "$shifted" readwrite small.wav out.wav && cmp -s out.wav molvane-small.wav ||
  { echo "shifted_copy does not write molvane's bytes" >&2; exit 1; }
# molvane of a file named /dev/stdin writes molvane-/dev/stdin.
mkdir -p molvane-/dev

# seconds and peak KiB of one run: "SECONDS KIB"
measure() {
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f %M -o time.out "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", b - a}') $(cat time.out)"
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
spread() { sort -g | awk '{a[NR]=$1} END {printf "%.2f (%.2f-%.2f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
clean_outputs() { rm -f out.wav molvane-*.wav x.wav molvane-/dev/stdin; }

# The pairs of one comparison: start_pairs, then add_pair "A-RUN" "B-RUN"
# (measure's output) for each, then pairs_row LABEL, which prints a row with
# the median wall times of A and B and the ratio A/B, median of the pairs
# (min-max). The ratio is also left in $ratio, its median alone in
# $ratio_median.
start_pairs() { : >a.times; : >b.times; : >ratios; }
add_pair() {
  echo "${1% *}" >>a.times; echo "${2% *}" >>b.times
  awk -v a="${1% *}" -v b="${2% *}" 'BEGIN {printf "%.4f\n", a / b}' >>ratios
}
pairs_row() {
  ratio=$(spread <ratios)
  ratio_median=${ratio%% *}
  printf '| %s | %.3f | %.3f | %s |\n' "$1" "$(median <a.times)" "$(median <b.times)" "$ratio"
}

# compare LABEL "COMMAND A" "COMMAND B": RUNS pairs after a warm-up pair.
compare() {
  local label=$1 a=$2 b=$3 i ra rb
  start_pairs
  for ((i = 0; i <= runs; i++)); do
    clean_outputs; sync
    ra=$(measure sh -c "$a")
    clean_outputs; sync
    rb=$(measure sh -c "$b")
    [ "$i" -eq 0 ] || add_pair "$ra" "$rb"  # the first pair warms up
  done
  clean_outputs
  pairs_row "$label"
}

# Of the shifted-copy methods compared since $best was emptied, the one with
# the lowest median ratio is left in $best ("METHOD: RATIO") and its median
# alone in $best_median.
lower() { awk -v a="$1" -v b="$2" 'BEGIN {exit !(a < b)}'; }  # A B: is A < B?
keep_best() {  # METHOD: the method just compared
  if [ -z "$best_median" ] || lower "$ratio_median" "$best_median"; then
    best="$1: $ratio" best_median=$ratio_median
  fi
}

# The shifted-copy methods on a regular file, each against cat of it; the
# fastest of the plain read/write ones (what a portable program can do) is
# also left in $best_user.
methods=("readwrite 131072" "readwrite 1048576" "pages 1048576" "splice 1048576" "mmap 0" "mmap 8388608" "mmap 67108864"
  "copy_file_range 1073741824")
shifted_methods() {  # FILE
  local m user_median=""
  best="" best_median="" best_user=""
  for m in "${methods[@]}"; do
    compare "shifted copy, $m, $1 (A) vs cat (B)" "$shifted ${m%% *} $1 out.wav ${m#* }" "cat $1 > out.wav"
    keep_best "$m"
    case $m in
      readwrite* | pages*)
        if [ -z "$user_median" ] || lower "$ratio_median" "$user_median"; then
          best_user=$m user_median=$ratio_median
        fi
        ;;
    esac
  done
}
fifo() {  # COMMAND: the command reading x.wav, a FIFO that cat writes big.wav into
  echo "rm -f x.wav && mkfifo x.wav && { cat big.wav > x.wav & $1; wait; }"
}
loop() {  # COMMAND: the command, $starts times
  echo "i=0; while [ \$i -lt $starts ]; do $1 >/dev/null; i=\$((i + 1)); done"
}

summary=()  # the README's rows
row() { summary+=("| $1 | $2 | $3 | $4 |"); }

echo "$runs runs each, interleaved; medians, and the median of the pair-by-pair ratios (min-max)"
echo
echo "| What | A median s | B median s | A/B |"
echo "|---|---|---|---|"
for size in "$mib" "$mid_mib"; do
  file=big.wav
  [ "$size" = "$mib" ] || file=mid.wav
  compare "convert $size MiB (A) vs cat in > out (B)" "$molvane $file" "cat $file > out.wav"
  m=$ratio m_median=$ratio_median
  compare "portable build, $size MiB (A) vs cat (B)" "$portable $file" "cat $file > out.wav"
  p=$ratio
  shifted_methods "$file"
  row "$size MiB regular file, against \`cat in > out\`" "$m" "$p" "$best"
  echo "| molvane against the best shifted copy, $size MiB | | | $(awk -v a="$m_median" -v b="$best_median" 'BEGIN {printf "%.2f", a / b}') |"
  # The portable build's block copy and the fastest plain read/write copy
  # timed against each other, as one pair.
  compare "portable build (A) vs shifted copy, $best_user (B), $size MiB" "$portable $file" \
    "$shifted ${best_user%% *} $file out.wav ${best_user#* }"
  row "$size MiB regular file, the portable build against the fastest read/write shifted copy ($best_user)" "" \
    "$ratio" ""
done

compare "convert $mib MiB from a FIFO (A) vs cat FIFO > out (B)" "$(fifo "$molvane x.wav")" "$(fifo "cat x.wav > out.wav")"
m=$ratio
compare "portable build, FIFO (A) vs cat FIFO (B)" "$(fifo "$portable x.wav")" "$(fifo "cat x.wav > out.wav")"
p=$ratio
best="" best_median=""
for method in "readwrite 1048576" "pages 1048576"; do
  compare "shifted copy, $method, FIFO (A) vs cat FIFO (B)" "$(fifo "$shifted ${method%% *} x.wav out.wav ${method#* }")" \
    "$(fifo "cat x.wav > out.wav")"
  keep_best "$method"
done
row "$mib MiB through a FIFO, against \`cat fifo > out\`" "$m" "$p" "$best"

compare "convert $mib MiB from a pipe (A) vs cat | cat > out (B)" "cat big.wav | $molvane /dev/stdin" \
  "cat big.wav | cat > out.wav"
m=$ratio
compare "portable build, pipe (A) vs cat | cat (B)" "cat big.wav | $portable /dev/stdin" "cat big.wav | cat > out.wav"
p=$ratio
row "$mib MiB through a pipe, against \`cat in \\| cat > out\`" "$m" "$p" ""

compare "$starts conversions of 44 bytes (A) vs $starts cat f44.wav > out (B)" "$(loop "$molvane f44.wav")" \
  "$(loop "cat f44.wav > out.wav")"
m=$ratio
compare "portable build, $starts of 44 bytes (A) vs cat (B)" "$(loop "$portable f44.wav")" \
  "$(loop "cat f44.wav > out.wav")"
row "a 44-byte file, against \`cat f44.wav > out\` ($starts starts)" "$m" "$ratio" ""
compare "$starts runs on a missing file (A) vs $starts /bin/true (B)" "$(loop "$molvane missing.wav")" "$(loop /bin/true)"
row "a missing file, against \`/bin/true\` ($starts starts)" "$ratio" "" ""

compare "skip a $((mib / 2)) MiB chunk (A) vs cat in > /dev/null (B)" "$molvane skip.wav" "cat skip.wav > /dev/null"
row "skip a $((mib / 2)) MiB chunk before \"data\", against \`cat in > /dev/null\`" "$ratio" "" ""
if command -v sox >/dev/null; then
  compare "sox in out (A) vs cat in > out (B)" "sox big.wav out.wav" "cat big.wav > out.wav"
  row "\`sox in.wav out.wav\` instead, against \`cat in > out\`" "" "" "$ratio"
fi
if command -v ffmpeg >/dev/null; then
  compare "ffmpeg -c copy (A) vs cat in > out (B)" \
    "ffmpeg -nostdin -loglevel error -y -i big.wav -c copy out.wav" "cat big.wav > out.wav"
  row "\`ffmpeg -i in.wav -c copy out.wav\` instead, against \`cat in > out\`" "" "" "$ratio"
fi

recipe() { "$readme_recipe" "$1"; }  # NAME: as the README has it
# A tree of COUNT recordings of SIZE bytes, 100 to a folder.
make_tree() {  # DIR COUNT SIZE
  [ "$(cat "$1/done" 2>/dev/null)" = "$2 $3" ] && return  # made already, with this count and size
  rm -rf "$1" && mkdir -p "$1"
  make_file "$1/one.wav" "$(($3 - 44))"
  local i
  for ((i = 0; i < $2; i++)); do
    mkdir -p "$1/f$((i / 100))"
    cp "$1/one.wav" "$1/f$((i / 100))/take $i.wav"
  done
  rm "$1/one.wav"
  echo "$2 $3" >"$1/done"
}
# Each file in its folder, by PROGRAM ("cp" copies it to molvane-NAME), JOBS at a time.
each_file() {  # JOBS PROGRAM
  local run='exec '"$2"' "$2"'
  [ "$2" = cp ] && run='exec cp "$2" "molvane-$2"'
  echo "find . -type f -iname '*.wav' ! -name 'molvane-*' -printf '%h\\0%f\\0' |
  xargs -0 -r -n 2 -P $1 sh -c 'cd \"\$1\" && $run' sh"
}
# compare_batch LABEL DIR "COMMAND A" "COMMAND B": each run on a tree
# without outputs, the outputs (or copies) removed between runs.
compare_batch() {
  local label=$1 dir=$2 a=$3 b=$4 i ra rb
  local clean="find . -name 'molvane-*' -delete && rm -f molvane.joblog"
  start_pairs
  for ((i = 0; i < batch_runs; i++)); do
    (cd "$dir" && sh -c "$clean"); sync
    ra=$(cd "$dir" && measure sh -c "$a")
    (cd "$dir" && sh -c "$clean"); sync
    rb=$(cd "$dir" && measure sh -c "$b")
    add_pair "$ra" "$rb"
  done
  (cd "$dir" && sh -c "$clean")
  pairs_row "$label"
}
make_tree batch-64k "$batch_small" $((64 << 10))
make_tree batch-4m "$batch_large" $((4 << 20))
echo
echo "Batches, $batch_runs runs each; the copy is cp run the same way"
echo
echo "| What | A median s | B median s | A/B |"
echo "|---|---|---|---|"
for tree in "batch-64k:$batch_small files of 64 KiB" "batch-4m:$batch_large files of 4 MiB"; do
  dir=${tree%%:*} what=${tree#*:}
  compare_batch "$what one at a time, xargs -P 1 (A) vs cp (B)" "$dir" "$(each_file 1 "$molvane")" "$(each_file 1 cp)"
  m=$ratio
  compare_batch "portable build, $what, xargs -P 1 (A) vs cp (B)" "$dir" "$(each_file 1 "$portable")" \
    "$(each_file 1 cp)"
  row "$what, one at a time (\`xargs -P 1\`), against \`cp\` the same way" "$m" "$ratio" ""
done
export PATH="$(dirname "$molvane"):$PATH"
if command -v parallel >/dev/null; then recipes=(tree parallel); else recipes=(tree); fi
for r in "${recipes[@]}"; do
  text=$(recipe "$r")
  for tree in "batch-64k:$batch_small files of 64 KiB" "batch-4m:$batch_large files of 4 MiB"; do
    dir=${tree%%:*} what=${tree#*:}
    compare_batch "recipe $r, $what (A) vs cp, xargs -P 4 (B)" "$dir" "$text" "$(each_file 4 cp)"
    row "$what, the README's $r recipe, against \`cp\` run as it runs (\`xargs -P 4\`)" "$ratio" "" ""
  done
done

echo
echo "| Peak resident memory of molvane | KiB |"
echo "|---|---|"
for f in small.wav big.wav; do
  clean_outputs
  printf '| %s | %s |\n' "$(stat -L -c %s "$f") bytes" "$(measure "$molvane" "$f" | cut -d' ' -f2)"
done
clean_outputs
rm -f time.out a.times b.times ratios

echo
echo "Summary: medians of the pair-by-pair ratios (min-max), $runs runs; batches $batch_runs runs"
echo
echo "| Case | molvane | portable build | best shifted copy, or another tool |"
echo "|---|---|---|---|"
printf '%s\n' "${summary[@]}"
