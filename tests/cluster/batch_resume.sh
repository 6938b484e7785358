#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The GNU parallel recipe, as BATCH.md prints it, on molvane-batch.
#
# - Stopped with SIGTERM to its process group, as a scheduler stops a job,
#   while a conversion is half done (a stand-in of molvane-batch converts a
#   few of the files it is handed, then a live recording that stalls):
#   while it runs and after the stop no file under a molvane-* name is
#   partial, no temporary file is left and no process outlives it. The
#   same command again writes exactly the outputs that were missing; once
#   it has run to its end every output is right, the failures are on the
#   console and the status says so.
# - A conversion killed outright (SIGKILL) leaves its temporary file, which
#   no later run takes, converts or removes.
# - In a folder another user can write to, links that user planted at
#   temporary names, at the old job log's name and at output names,
#   pointing at the files of the user who runs the batch: every one of
#   those files is left as it was, every planted link that is not at an
#   output name is left, and every recording gets a whole output.
# - Recordings that arrive after a batch: the next run converts them, and
#   only them.
#
#   batch_resume.sh MOLVANE MOLVANE_BATCH [EMULATOR...]
molvane_batch=$2
set -- "$1" "${@:3}"
. "$(dirname "$0")/../support/recipes.sh"
command -v parallel >/dev/null || fail "GNU parallel is not installed (Debian: parallel)"
export HOME="$work/home"  # parallel keeps its own files under ~/.parallel
mkdir "$HOME"
text=$(recipe parallel)

# A stand-in of molvane-batch in $work/NAME: the shell code BODY, with the
# options it was given in "${options[@]}", the names in "$@" and the real
# one in $real.
stand_in() {  # NAME BODY
  mkdir "$work/$1"
  cat >"$work/$1/molvane-batch" <<SH
#!/usr/bin/env bash
real=$work/bin/molvane-batch
options=()
while [ \$# -gt 0 ] && [ "\$1" != -- ]; do options+=("\$1"); shift; done
shift
$2
SH
  chmod +x "$work/$1/molvane-batch"
}
batch() {  # DIR CONSOLE [STAND-IN]: runs the recipe in DIR; prints the status
  local status=0
  (cd "$1" && PATH="${3:+$work/$3:}$PATH" sh -c "$text" >"$2" 2>&1) || status=$?
  echo "$status"
}
temporaries() { find "$1" -name '.molvane-batch-*' ! -type l; }  # DIR
# Whatever happens below, the first run's processes and the writers of the
# live recordings do not outlive the test.
runner_pid=
writers=()
trap 'if [ -n "$runner_pid" ]; then kill -KILL -- "-$runner_pid" 2>/dev/null || true; pkill -KILL -s "$runner_pid" || true; fi
  kill "${writers[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

# 1. Stopped with SIGTERM and resumed.
tree=$work/tree
extra=()
for i in $(seq 10); do extra+=("zz/take $i.wav"); done
all=("${inputs_top[@]}" "${inputs_sub[@]}" "${extra[@]}")
setup "$tree"
(cd "$tree" && mkdir zz && for f in "${extra[@]}"; do sample "$f" 40000; done)
expect_all "$tree" "$work/expected" "${all[@]}"
# The first run's stand-in converts the first five files it is handed, then
# the live recording, whose writer stalls: the stop comes while that
# conversion is half done.
stalled_fifo "$tree/-rec/live.wav"
writers+=("$stall_writer")
stand_in first '"$real" "${options[@]}" -- "${@:1:5}"; exec "$real" -- "'"$tree"'/-rec/live.wav"'
# Every file under a final name is a whole output, or the run fails here.
whole_outputs_only() {  # WHEN
  no_partial_output "$1" "$tree" "$work/expected" "${all[@]}"
  [ ! -e "$tree/molvane-broken.wav" ] || fail "$1: the damaged file's output is under its final name"
  [ ! -e "$tree/-rec/molvane-live.wav" ] || fail "$1: the stalled recording's output is under its final name"
}
outputs() { find "$tree" -name 'molvane-*' ! -name molvane-old.wav | wc -l; }

# The first run, in a session and process group of its own.
(cd "$tree" && PATH="$work/first:$PATH" exec setsid sh -c "$text" >"$work/first.out" 2>&1) &
runner_pid=$!
for _ in $(seq 600); do
  whole_outputs_only "during the first run"
  live=$(find "$tree/-rec" -name '.molvane-batch-*' | wc -l)
  [ "$live" -ge 1 ] && [ "$(outputs)" -ge 5 ] && break
  sleep 0.05
done
[ "$live" -ge 1 ] && [ "$(outputs)" -ge 5 ] ||
  fail "in 30 s the first run did not reach the live recording with five files converted: $(cat "$work/first.out")"
[ "$(ps -o pgid= -p "$runner_pid" | tr -d ' ')" = "$runner_pid" ] || fail "the first run has no process group of its own"
kill -TERM -- "-$runner_pid"
status=0
wait "$runner_pid" || status=$?
[ "$status" -ne 0 ] || fail "the stopped run ended with status 0"
# GNU parallel stops its jobs, each in a process group of its own, after
# it has ended: wait for them (a conversion left running fails the test).
for _ in $(seq 100); do pgrep -s "$runner_pid" >/dev/null || break; sleep 0.05; done
! pgrep -s "$runner_pid" >/dev/null || fail "a conversion outlived the stop: $(pgrep -a -s "$runner_pid")"
whole_outputs_only "after the stop"
left=$(temporaries "$tree")
[ -z "$left" ] || fail "the stop left temporary files: $left"
{ kill "$stall_writer" 2>/dev/null || true; } && rm "$tree/-rec/live.wav"
unfinished=$(without_output "$tree" "${all[@]}" broken.wav "$too_long")
[ -n "$(not_in "$unfinished" "$(names broken.wav "$too_long")")" ] ||
  fail "the first run left no recording undone to test the resume on"

# The second run: the same command again, with molvane-batch itself.
before=$(outputs_now "$tree" "${all[@]}")
status=$(batch "$tree" "$work/second.out")
[ "$status" -ne 0 ] || fail "the resumed run ended with status 0 although broken.wav could not be converted"
check parallel "$tree" "${all[@]}"
whole_outputs_only "after the resume"
left=$(temporaries "$tree")
[ -z "$left" ] || fail "temporary files left: $left"
redone=$(written_between "$before" "$(outputs_now "$tree" "${all[@]}")" "${all[@]}")
[ "$redone" = "$(not_in "$unfinished" "$(names broken.wav "$too_long")")" ] ||
  fail "the resumed run wrote"$'\n'"$redone"$'\n'"instead of the outputs that were missing"$'\n'"$unfinished"
check_too_long parallel "$tree" "$work/second.out"
grep -q 'Error in .wav file header \[1\]' "$work/second.out" || fail "the damaged file's message is not on the console"
echo "stopped and resumed: no partial output under a final name, nothing left, exactly the missing outputs written"

# 2. A conversion killed outright: the stand-in starts one on a live
# recording that stalls and kills it with SIGKILL once its temporary file
# is there.
cut=$work/cut
mkdir "$cut" && (cd "$cut" && sample cut.wav && sample other.wav)
stalled_fifo "$cut/live.wav"
writers+=("$stall_writer")
stand_in killer '"$real" -- "'"$cut"'/live.wav" & pid=$!
  for _ in $(seq 200); do [ -z "$(find "'"$cut"'" -name ".molvane-batch-*")" ] || break; sleep 0.05; done
  kill -KILL "$pid"; exit 137'
status=$(batch "$cut" "$work/killer.out" killer)
[ "$status" -ne 0 ] || fail "a job killed outright ended with status 0"
{ kill "$stall_writer" 2>/dev/null || true; } && rm "$cut/live.wav"
left=$(temporaries "$cut")
[ -n "$left" ] && [ "$(echo "$left" | wc -l)" -eq 1 ] ||
  fail "the killed conversion did not leave its temporary file: $(find "$cut" | tr '\n' ' ')"
cp -a "$left" "$work/leftover"
status=$(batch "$cut" "$work/cut.out")
[ "$status" -eq 0 ] || fail "the run after the kill ended with status $status: $(cat "$work/cut.out")"
check parallel "$cut" cut.wav other.wav
cmp -s "$work/leftover" "$left" || fail "the run after the kill changed or removed the temporary file the killed one left"
[ -z "$(find "$cut" -name 'molvane-.molvane-batch-*')" ] || fail "the run after the kill converted the temporary file it found"
echo "a conversion killed outright: its temporary file left and never taken, the next run converts the files whole"

# 3. A folder another user can write to, with links planted.
shared=$work/shared
victim=$work/victim
victim_files "$victim"
setup "$shared" clean
planted=()
for d in "$shared" "$shared/-rec" "$shared/new${nl}folder"; do
  for n in $(seq 4); do planted+=("$d/.molvane-tmp-$n" "$d/.molvane-batch-000000000000000$n"); done
done
plant "$victim" "${planted[@]}"
plant "$victim/one" "$shared/molvane.joblog"
plant "$victim/two" "$shared/molvane-plain.wav"
plant "$victim/three" "$shared/-rec/molvane-take 1.wav"
for round in first second; do
  status=$(batch "$shared" "$work/shared.out")
  victim_intact "the GNU parallel recipe, $round run" "$victim"
  still_links "the GNU parallel recipe, $round run" "${planted[@]}" "$shared/molvane.joblog"
  [ "$status" -eq 0 ] || fail "status $status in a folder with links planted: $(cat "$work/shared.out")"
  check parallel "$shared" "${inputs_top[@]}" "${inputs_sub[@]}"
  left=$(temporaries "$shared")
  [ -z "$left" ] || fail "temporary files left: $left"
  find "$shared" -name 'molvane-*' -type f ! -name molvane-old.wav -delete
done
echo "links planted by another user: none followed or removed, every output whole"

# 4. Recordings that arrive after a batch.
fresh=$work/fresh
mkdir "$fresh"
takes=()
for i in $(seq 10); do takes+=("take $i.wav"); (cd "$fresh" && sample "take $i.wav"); done
status=$(batch "$fresh" "$work/fresh.out")
[ "$status" -eq 0 ] || fail "status $status on the first 10 recordings"
(cd "$fresh" && sample a-new.wav && sample zz-new.wav)
takes+=(a-new.wav zz-new.wav)
before=$(outputs_now "$fresh" "${takes[@]}")
status=$(batch "$fresh" "$work/fresh.out")
[ "$status" -eq 0 ] || fail "status $status after new recordings arrived"
check parallel "$fresh" "${takes[@]}"
written=$(written_between "$before" "$(outputs_now "$fresh" "${takes[@]}")" "${takes[@]}")
[ "$written" = "$(names a-new.wav zz-new.wav)" ] ||
  fail "after two recordings arrived the run wrote: $(echo "$written" | tr '\n' ' ')"
echo "recipe parallel: stopped and resumed, a killed conversion, links planted, new recordings: every output right, status right"
