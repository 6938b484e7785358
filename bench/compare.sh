#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times molvane against what a user would run instead (cat, cp, sox,
# ffmpeg) and against the physical job of the format done by the method it
# uses (bench/shifted_copy.cpp: the 86 header bytes, then the rest of the
# input moved 42 bytes on), on the same files, inputs in the page cache.
#
# Every case is a set of commands, the first its baseline, timed in rounds.
# A round runs each command once, in a fresh random order, with the outputs
# removed and dirty pages written out (sync) before each run; the first
# round warms up and is not counted. Each command's time is divided by the
# baseline's time in the same round, and a case prints, for each command,
# its median time and the median of its ratios with the smallest and the
# largest. Then comes the summary that bench/README.md carries.
#
#   bench/compare.sh [ROUNDS]      (default 11; batches: BENCH_BATCH_ROUNDS, default 7)
#
# Builds the release and release-portable presets (the program without the
# kernel copy; the release build's molvane-batch is timed too), the shifted-copy program and the library's per-call timer
# (bench/library_calls.cpp). The test files go to
# $BENCH_DIR (default build/bench-data) and are kept for the next run:
# recordings of 4 KiB, 64 KiB, 1 MiB, 16 MiB, $BENCH_MID_MIB MiB (default 256)
# and $BENCH_MIB MiB (default 1024), one with a chunk of half that before "data", one of 44 bytes (no samples), and two trees for
# the batches, $BENCH_BATCH_SMALL files of 64 KiB (default 10000) and
# $BENCH_BATCH_LARGE of 4 MiB (default 1000), 100 to a folder. Small files
# are timed as loops of many runs ($BENCH_STARTS runs of the 44-byte file,
# default 500). BENCH_CPUS (a taskset(1) list such as 0-4) pins every run.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-11}
mib=${BENCH_MIB:-1024}
mid_mib=${BENCH_MID_MIB:-256}
starts=${BENCH_STARTS:-500}
batch_small=${BENCH_BATCH_SMALL:-10000}
batch_large=${BENCH_BATCH_LARGE:-1000}
batch_rounds=${BENCH_BATCH_ROUNDS:-7}
readme_recipe=$PWD/scripts/readme-recipe
data=${BENCH_DIR:-$PWD/build/bench-data}
for tool in /usr/bin/time shuf taskset; do
  command -v "$tool" >/dev/null || { echo "needs $tool (Debian packages: time, coreutils, util-linux)" >&2; exit 1; }
done
pin=()
[ -z "${BENCH_CPUS:-}" ] || pin=(taskset -c "$BENCH_CPUS")
# Built every time (a no-op when up to date), so that no older binary is timed.
cmake --workflow --preset release >/dev/null
cmake --preset release-portable >/dev/null && cmake --build --preset release-portable >/dev/null
molvane=$PWD/build/release/molvane
batch=$PWD/build/release/molvane-batch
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
# Regular files of each size (the whole file, header included), and how
# many runs one timing of it loops over, so that each lasts 0.1 s or more.
sizes=("4 KiB:$((4 << 10)):300" "64 KiB:$((64 << 10)):200" "1 MiB:$((1 << 20)):100" "16 MiB:$((16 << 20)):10"
  "$mid_mib MiB:$((mid_mib << 20)):1" "$mib MiB:$((mib << 20)):1")
for s in "${sizes[@]}"; do
  IFS=: read -r _ bytes _ <<<"$s"
  make_file "r$bytes.wav" $((bytes - 44))
done
big=r$((mib << 20)).wav mid=r$((mid_mib << 20)).wav
make_file f44.wav 0
make_file "skip-$mib.wav" 0 $((mib << 19))
rm -f missing.wav
cat r*.wav "skip-$mib.wav" >/dev/null  # into the page cache
# The shifted copy writes what molvane writes, or it times other work.
for m in readwrite pages splice; do
  rm -f out.wav "molvane-r$((1 << 20)).wav"
  "$molvane" "r$((1 << 20)).wav" >/dev/null && "$shifted" $m "r$((1 << 20)).wav" out.wav &&
    cmp -s out.wav "molvane-r$((1 << 20)).wav" || { echo "shifted_copy $m does not write molvane's bytes" >&2; exit 1; }
done
# molvane of a file named /dev/stdin writes molvane-/dev/stdin.
mkdir -p molvane-/dev

# The wall time of one run in seconds; the run's output is dropped.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "${pin[@]}" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.5f\n", b - a}'
}
clean_outputs() { rm -f out.wav molvane-*.wav x.wav molvane-/dev/stdin; }
clean_tree() { find . -name 'molvane-*' -delete && rm -f molvane.joblog; }

# run_case ID LABEL ROUNDS CLEAN "NAME=COMMAND"...: the first command is the
# baseline. Prints the case's rows and appends "ID NAME MEDIAN-S RATIO" to
# results, RATIO being "median (min-max)" of the round-by-round ratios.
# With also_against=NAME set, each other command is also divided by NAME's
# time in the same round, appended as "ID COMMAND/NAME - RATIO".
also_against=
: >"$data/results"
run_case() {
  local id=$1 label=$2 n_rounds=$3 clean=$4
  shift 4
  local -a names=() commands=()
  local spec r i t
  for spec; do names+=("${spec%%=*}") commands+=("${spec#*=}"); done
  : >"$data/times"
  for ((r = 0; r <= n_rounds; r++)); do
    for i in $(shuf -i 0-$((${#names[@]} - 1))); do
      $clean
      sync
      t=$(seconds sh -c "${commands[i]}")
      [ "$r" -eq 0 ] || echo "$r ${names[i]} $t" >>"$data/times"
    done
  done
  $clean
  awk -v id="$id" -v label="$label" -v base="${names[0]}" -v order="${names[*]}" -v results="$data/results" \
    -v also="$also_against" '
    function median(a, n,   i, j, x) {  # sorts a[1..n]
      for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    function ratios(name, against,   r, q, mq) {  # "median (min-max)" of the times of name over those of against, round by round
      for (r = 1; r <= last; r++) q[r] = t[name, r] / t[against, r]
      mq = median(q, last)
      return sprintf("%.2f (%.2f-%.2f)", mq, q[1], q[last])
    }
    { t[$2, $1] = $3; if ($1 > last) last = $1 }
    END {
      k = split(order, names, " ")
      for (i = 1; i <= k; i++) {
        name = names[i]
        for (r = 1; r <= last; r++) s[r] = t[name, r]
        ms = median(s, last)
        if (name == base) {
          printf "| %s | %s (baseline) | %.4f | |\n", label, name, ms
          continue
        }
        spread = ratios(name, base)
        printf "| %s | %s | %.4f | %s |\n", label, name, ms, spread
        printf "%s %s %.4f %s\n", id, name, ms, spread >> results
        if (also != "" && name != also) {
          spread = ratios(name, also)
          printf "| %s | %s against %s | | %s |\n", label, name, also, spread
          printf "%s %s/%s - %s\n", id, name, also, spread >> results
        }
      }
    }' "$data/times"
}
ratio() { awk -v id="$1" -v name="$2" '$1 == id && $2 == name {$1 = $2 = $3 = ""; sub(/^ +/, ""); print}' "$data/results"; }

# A command run COUNT times in a loop, its outputs removed after each run.
loop() {  # COUNT COMMAND
  if [ "$1" -eq 1 ]; then echo "$2"; return; fi
  echo "i=0; while [ \$i -lt $1 ]; do $2; rm -f out.wav molvane-*.wav; i=\$((i + 1)); done"
}
fifo() {  # COMMAND: the command reading x.wav, a FIFO that cat writes the big file into
  echo "rm -f x.wav && mkfifo x.wav && { cat $big > x.wav & $1; wait; }"
}

echo "$rounds rounds (batches $batch_rounds), each command once a round in a random order, after a warm-up round;"
echo "median time of one timing, and the median of the round-by-round ratios to the baseline (min-max)"
echo
echo "| Case | Command | Median s | Ratio to the baseline |"
echo "|---|---|---|---|"
for s in "${sizes[@]}"; do
  IFS=: read -r what bytes count <<<"$s"
  f=r$bytes.wav
  run_case "$bytes" "$what regular file, $count runs" "$rounds" clean_outputs \
    "cat=$(loop "$count" "cat $f > out.wav")" "molvane=$(loop "$count" "$molvane $f")" \
    "portable=$(loop "$count" "$portable $f")" \
    "splice=$(loop "$count" "$shifted splice $f out.wav 1048576")" \
    "readwrite=$(loop "$count" "$shifted readwrite $f out.wav 1048576")"
done
# The other ways a program could do the shifted copy, on the middle size.
methods=("readwrite 131072" "readwrite 1048576" "pages 1048576" "splice 1048576" "mmap 0" "mmap 8388608"
  "copy_file_range 1073741824")
specs=("cat=cat $mid > out.wav")
for m in "${methods[@]}"; do specs+=("${m/ /-}=$shifted ${m%% *} $mid out.wav ${m#* }"); done
run_case methods "shifted copies, $mid_mib MiB" "$rounds" clean_outputs "${specs[@]}"

run_case fifo "$mib MiB through a FIFO" "$rounds" clean_outputs "cat=$(fifo "cat x.wav > out.wav")" \
  "molvane=$(fifo "$molvane x.wav")" "portable=$(fifo "$portable x.wav")" \
  "pages=$(fifo "$shifted pages x.wav out.wav 1048576")" "readwrite=$(fifo "$shifted readwrite x.wav out.wav 1048576")"
run_case pipe "$mib MiB through a pipe" "$rounds" clean_outputs "cat=cat $big | cat > out.wav" \
  "molvane=cat $big | $molvane /dev/stdin" "portable=cat $big | $portable /dev/stdin"
run_case f44 "a 44-byte file, $starts runs" "$rounds" clean_outputs "cat=$(loop "$starts" "cat f44.wav > out.wav")" \
  "molvane=$(loop "$starts" "$molvane f44.wav")" "portable=$(loop "$starts" "$portable f44.wav")"
run_case missing "a missing file, $starts runs" "$rounds" clean_outputs "true=$(loop "$starts" /bin/true)" \
  "molvane=$(loop "$starts" "$molvane missing.wav || :")"
run_case skip "skip a $((mib / 2)) MiB chunk before \"data\"" "$rounds" clean_outputs \
  "cat=cat skip-$mib.wav > /dev/null" "molvane=$molvane skip-$mib.wav"
others=("cat=cat $mid > out.wav")
! command -v sox >/dev/null || others+=("sox=sox $mid out.wav")
! command -v ffmpeg >/dev/null || others+=("ffmpeg=ffmpeg -nostdin -loglevel error -y -i $mid -c copy out.wav")
[ "${#others[@]}" -eq 1 ] || run_case tools "other tools, $mid_mib MiB" "$rounds" clean_outputs "${others[@]}"

recipe() { "$readme_recipe" "$1"; }  # NAME: as the document that marks it has it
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
make_tree batch-64k "$batch_small" $((64 << 10))
batch_jobs=$("${pin[@]}" nproc)  # what molvane-batch takes by default: the CPUs it may use
clean_copy() { clean_tree && rm -rf "../$dir-copy"; }  # in the tree $dir, after cp -r of it
make_tree batch-4m "$batch_large" $((4 << 20))
export PATH="$(dirname "$molvane"):$PATH"
recipes=("tree=$(recipe tree)")
! command -v parallel >/dev/null || recipes+=("parallel=$(recipe parallel)")
for tree in "batch-64k:$batch_small files of 64 KiB" "batch-4m:$batch_large files of 4 MiB"; do
  dir=${tree%%:*} what=${tree#*:}
  cd "$dir"
  cat ./*/*.wav >/dev/null
  run_case "$dir-one" "$what, one at a time" "$batch_rounds" clean_tree "cp=$(each_file 1 cp)" \
    "molvane=$(each_file 1 "$molvane")" "portable=$(each_file 1 "$portable")"
  also_against=tree run_case "$dir-recipes" "$what, the documented recipes" "$batch_rounds" clean_tree \
    "cp=$(each_file 4 cp)" "${recipes[@]}"
  # molvane-batch on the whole tree, as many conversions at a time as the
  # CPUs it may use, against one cp -r of the tree.
  run_case "$dir-batch" "$what, molvane-batch ($batch_jobs at a time)" "$batch_rounds" clean_copy \
    "cp-r=cp -r . ../$dir-copy" "batch=$batch ."
  cd ..
done

echo
echo "| Peak resident memory of molvane | KiB |"
echo "|---|---|"
for f in "r$((1 << 20)).wav" "$big"; do
  clean_outputs
  /usr/bin/time -f %M -o peak "$molvane" "$f" >/dev/null
  printf '| %s bytes | %s |\n' "$(stat -L -c %s "$f")" "$(cat peak)"
done
clean_outputs
rm -f peak "$data/times"

# The library, as a program that converts file after file in one process
# calls it (bench/library_calls.cpp): per call, against the same opens with
# one read and one write of the bytes.
root=$(cd "$(dirname "$molvane")/../.." && pwd)
"${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -Werror -I"$root/include" -o "$data/library_calls" \
  "$root/bench/library_calls.cpp" -L"$root/build/release/lib" -lmolvane -Wl,-rpath,"$root/build/release/lib"
echo
echo "Library calls per file, $rounds rounds: median time and ratio to open + read + write (min-max)"
for f in f44.wav "r$((64 << 10)).wav" "r$((1 << 20)).wav"; do
  echo
  echo "$(stat -L -c %s "$f") bytes:"
  "$data/library_calls" "$f" out.wav "$rounds" 200
done
clean_outputs

row() { printf '| %s | %s | %s | %s |\n' "$@"; }
echo
echo "Summary: medians of the round-by-round ratios (min-max), $rounds rounds; batches $batch_rounds"
echo
echo "| Case | molvane | portable build | the method's own limit, or another tool |"
echo "|---|---|---|---|"
for s in "${sizes[@]}"; do
  IFS=: read -r what bytes _ <<<"$s"
  row "$what regular file, against \`cat in > out\`" "$(ratio "$bytes" molvane)" "$(ratio "$bytes" portable)" \
    "splice: $(ratio "$bytes" splice); read/write: $(ratio "$bytes" readwrite)"
done
for m in "${methods[@]}"; do
  row "$mid_mib MiB by the shifted copy \`$m\`, against \`cat in > out\`" "" "" "$(ratio methods "${m/ /-}")"
done
row "$mib MiB through a FIFO, against \`cat fifo > out\`" "$(ratio fifo molvane)" "$(ratio fifo portable)" \
  "pages: $(ratio fifo pages); read/write: $(ratio fifo readwrite)"
row "$mib MiB through a pipe, against \`cat in \\| cat > out\`" "$(ratio pipe molvane)" "$(ratio pipe portable)" ""
row "a 44-byte file, against \`cat f44.wav > out\` ($starts runs)" "$(ratio f44 molvane)" "$(ratio f44 portable)" ""
row "a missing file, against \`/bin/true\` ($starts runs)" "$(ratio missing molvane)" "" ""
row "skip a $((mib / 2)) MiB chunk before \"data\", against \`cat in > /dev/null\`" "$(ratio skip molvane)" "" ""
if [ "${#others[@]}" -gt 1 ]; then
  for o in "${others[@]:1}"; do
    row "\`${o%%=*}\` on $mid_mib MiB instead, against \`cat in > out\`" "" "" "$(ratio tools "${o%%=*}")"
  done
fi
for tree in "batch-64k:$batch_small files of 64 KiB" "batch-4m:$batch_large files of 4 MiB"; do
  dir=${tree%%:*} what=${tree#*:}
  row "$what, one at a time (\`xargs -P 1\`), against \`cp\` the same way" "$(ratio "$dir-one" molvane)" \
    "$(ratio "$dir-one" portable)" ""
  for r in "${recipes[@]}"; do
    row "$what, the ${r%%=*} recipe, against \`cp\` run as it runs (\`xargs -P 4\`)" \
      "$(ratio "$dir-recipes" "${r%%=*}")" "" ""
  done
  if [ "${#recipes[@]}" -gt 1 ]; then
    row "$what, BATCH.md's GNU parallel recipe (on molvane-batch), against the README's tree recipe" \
      "$(ratio "$dir-recipes" parallel/tree)" "" ""
  fi
  row "$what, \`molvane-batch .\` ($batch_jobs at a time), against \`cp -r\` of the tree" \
    "$(ratio "$dir-batch" batch)" "" ""
done
rm -f "$data/results"
