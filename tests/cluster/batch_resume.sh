#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The GNU parallel recipe, as BATCH.md prints it.
#
# - Stopped with SIGTERM, as a scheduler stops a job, while some
#   conversions are half done (a stand-in for molvane writes part of an
#   output, then waits, as a long conversion would): while it runs and
#   after the stop no file under a molvane-* name is partial, and the stop
#   leaves no temporary folder. The same command again converts exactly the
#   recordings that have no output; once it has run to its end every
#   output is right, the failures are on the console and the status says so.
# - A job killed outright (SIGKILL) leaves its temporary folder, which no
#   later run uses or mistakes for a recording or an output.
# - In a folder another user can write to, links that user planted at the
#   temporary names, at the old job log's name and at output names,
#   pointing at the files of the user who runs the batch: every one of
#   those files is left as it was, every recording gets a whole output,
#   and each conversion's folder is the batch's own (mode 0700), under a
#   name that the next run does not use again.
# - Recordings that arrive after a batch: the next run converts them, and
#   only them.
#
#   batch_resume.sh MOLVANE [EMULATOR...]
. "$(dirname "$0")/../support/recipes.sh"
command -v parallel >/dev/null || fail "GNU parallel is not installed (Debian: parallel)"
export HOME="$work/home"  # parallel keeps its own files under ~/.parallel
mkdir "$HOME"
text=$(recipe parallel)

# A stand-in of molvane in $work/NAME that logs each run's bare file name
# to $work/NAME.log, then runs the shell code BEFORE (where $1 is the file
# name), then molvane.
stand_in() {  # NAME [BEFORE]
  mkdir "$work/$1"
  cat >"$work/$1/molvane" <<SH
#!/bin/sh
printf '%s\\0' "\$1" >>"$work/$1.log"
${2:-}
exec "$work/bin/molvane" "\$@"
SH
  chmod +x "$work/$1/molvane"
}
batch() {  # DIR STAND-IN CONSOLE: runs the recipe in DIR with the stand-in; prints the status
  local status=0
  (cd "$1" && PATH="$work/$2:$PATH" sh -c "$text" >"$3" 2>&1) || status=$?
  echo "$status"
}
temporary_folders() { find "$1" -name '.molvane-tmp-*' ! -type l; }  # DIR

# 1. Stopped with SIGTERM and resumed.
tree=$work/tree
slow=("slow one.wav" "-rec/slow two.wav")
extra=()
for i in $(seq 10); do extra+=("zz/take $i.wav"); done
all=("${inputs_top[@]}" "${inputs_sub[@]}" "${slow[@]}" "${extra[@]}")
# For a "slow" file the first run's stand-in writes the start of an output
# where molvane would and waits to be stopped.
stand_in first 'case $1 in slow*) head -c 100 -- "$1" >"molvane-$1" && exec sleep 600 ;; esac'
stand_in second
setup "$tree"
(
  cd "$tree" && for f in "${slow[@]}"; do sample "$f" 4000; done
  mkdir zz && for f in "${extra[@]}"; do cp plain.wav "$f"; done
)
expect_all "$tree" "$work/expected" "${all[@]}"
# Every file under a final name is a whole output, or the run fails here.
whole_outputs_only() {  # WHEN
  no_partial_output "$1" "$tree" "$work/expected" "${all[@]}"
  [ ! -e "$tree/molvane-broken.wav" ] || fail "$1: the damaged file's output is under its final name"
}
outputs() { find "$tree" -name 'molvane-*' ! -path '*/.molvane-tmp-*' ! -name molvane-old.wav | wc -l; }

# The first run, in a process group of its own, stopped once a slow file
# is half done and some other file is converted.
(cd "$tree" && PATH="$work/first:$PATH" exec setsid sh -c "$text" >"$work/first.out" 2>&1) &
runner_pid=$!
# Whatever happens below, the first run's processes do not outlive the test.
trap 'kill -KILL -- "-$runner_pid" 2>/dev/null || true; pkill -KILL -s "$runner_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 600); do
  whole_outputs_only "during the first run"
  # Folders come and go while parallel runs: find may meet one that was
  # just removed, which is no fault of the run.
  partial=$(find "$tree" -path '*/.molvane-tmp-*/molvane-slow*' 2>/dev/null | wc -l || true)
  [ "$partial" -ge 1 ] && [ "$(outputs)" -ge 1 ] && break
  sleep 0.05
done
[ "$partial" -ge 1 ] && [ "$(outputs)" -ge 1 ] ||
  fail "in 30 s the first run did not reach a slow file with another file converted"
# setsid made the shell (which the subshell became) the leader of its group.
[ "$(ps -o pgid= -p "$runner_pid" | tr -d ' ')" = "$runner_pid" ] || fail "the first run has no process group of its own"
kill -TERM -- "-$runner_pid"
status=0
wait "$runner_pid" || status=$?
[ "$status" -ne 0 ] || fail "the stopped run ended with status 0"
whole_outputs_only "after the stop"
# GNU parallel stops its jobs, each in a process group of its own, after
# it has ended: wait for them (a stand-in left waiting fails the test).
for _ in $(seq 100); do pgrep -s "$runner_pid" >/dev/null || break; sleep 0.05; done
! pgrep -s "$runner_pid" >/dev/null || fail "a conversion outlived the stop: $(pgrep -a -s "$runner_pid")"
left=$(temporary_folders "$tree")
[ -z "$left" ] || fail "the stop left temporary folders: $left"
unfinished=$(without_output "$tree" "${all[@]}" broken.wav "$too_long")
[ -n "$(not_in "$unfinished" "$(names broken.wav "$too_long")")" ] ||
  fail "the first run left no recording undone to test the resume on"

# The second run: the same command again.
status=$(batch "$tree" second "$work/second.out")
[ "$status" -ne 0 ] || fail "the resumed run ended with status 0 although broken.wav could not be converted"
check parallel "$tree" "${all[@]}"
whole_outputs_only "after the resume"
left=$(temporary_folders "$tree")
[ -z "$left" ] || fail "temporary folders left: $left"
redone=$(runs "$work/second.log" | sort)
[ "$redone" = "$unfinished" ] || fail "the resumed run converted"$'\n'"$redone"$'\n'"instead of those with no output"$'\n'"$unfinished"
check_too_long parallel "$tree" "$work/second.out"
grep -q 'Error in .wav file header \[1\]' "$work/second.out" || fail "the damaged file's message is not on the console"
echo "stopped and resumed: no partial output under a final name, nothing left, the files without output done again"

# 2. A job killed outright: the stand-in writes part of cut.wav's output,
# then kills the job's process (its parent) with SIGKILL.
cut=$work/cut
mkdir "$cut" && (cd "$cut" && sample cut.wav && sample other.wav)
stand_in killer 'case $1 in cut*) head -c 100 -- "$1" >"molvane-$1" && kill -KILL $PPID && exit 137 ;; esac'
status=$(batch "$cut" killer "$work/killer.out")
[ "$status" -ne 0 ] || fail "a job killed outright ended with status 0"
[ ! -e "$cut/molvane-cut.wav" ] || fail "the killed job's partial output is under its final name"
left=$(temporary_folders "$cut")
[ "$(echo "$left" | wc -l)" -eq 1 ] && [ -f "$left/molvane-cut.wav" ] ||
  fail "the killed job did not leave its folder with the partial output: $(find "$cut" | tr '\n' ' ')"
cp -a "$left" "$work/leftover"
status=$(batch "$cut" second "$work/cut.out")
[ "$status" -eq 0 ] || fail "the run after the kill ended with status $status: $(cat "$work/cut.out")"
check parallel "$cut" cut.wav other.wav
diff -r --no-dereference "$work/leftover" "$left" >/dev/null || fail "the run after the kill changed the folder the killed job left"
[ -z "$(find "$cut" -name 'molvane-molvane-*')" ] || fail "the run after the kill converted the partial output it found"
rm -r "$left"
echo "a job killed outright: its folder left and never used again, the next run converts the file whole"

# 3. A folder another user can write to, with links planted.
shared=$work/shared
victim=$work/victim
victim_files "$victim"
setup "$shared" clean
planted=()
for d in "$shared" "$shared/-rec" "$shared/new${nl}folder"; do
  for n in $(seq 8); do planted+=("$d/.molvane-tmp-$n"); done
done
plant "$victim" "${planted[@]}"
plant "$victim/one" "$shared/molvane.joblog"
plant "$victim/two" "$shared/molvane-plain.wav"
plant "$victim/three" "$shared/-rec/molvane-take 1.wav"
# The stand-in logs, for each conversion, its folder's mode, owner and name.
stand_in where 'printf "%s\0" "$(stat -c "%a %U %n" "$PWD")" >>"'"$work"'/modes"'
status=$(batch "$shared" where "$work/shared.out")
victim_intact "the GNU parallel recipe" "$victim"
still_links "the GNU parallel recipe" "${planted[@]}" "$shared/molvane.joblog"
[ "$status" -eq 0 ] || fail "status $status in a folder with links planted: $(cat "$work/shared.out")"
check parallel "$shared" "${inputs_top[@]}" "${inputs_sub[@]}"
left=$(temporary_folders "$shared")
[ -z "$left" ] || fail "temporary folders left: $left"
mapfile -d '' -t folders <"$work/modes"
[ ${#folders[@]} -eq $((${#inputs_top[@]} + ${#inputs_sub[@]})) ] || fail "${#folders[@]} conversions logged"
for f in "${folders[@]}"; do
  case $f in
    "700 $(id -un) "*/.molvane-tmp-*) ;;
    *) fail "a conversion ran in $f, not in a folder of mode 700 of the batch's user" ;;
  esac
done
# The next run's folders have other names.
find "$shared" -name 'molvane-*' -type f ! -name molvane-old.wav -delete
: >"$work/modes"
status=$(batch "$shared" where "$work/shared.out")
[ "$status" -eq 0 ] || fail "status $status on the second run in the shared folder"
mapfile -d '' -t next <"$work/modes"
again=$(comm -12 <(for f in "${folders[@]}"; do echo "${f##*/}"; done | sort) <(for f in "${next[@]}"; do echo "${f##*/}"; done | sort))
[ -z "$again" ] || fail "the next run converted in folders of the same names: $again"
victim_intact "the GNU parallel recipe run again" "$victim"
echo "links planted by another user: none followed, every output whole, each conversion in a folder of its own"

# 4. Recordings that arrive after a batch.
fresh=$work/fresh
mkdir "$fresh"
takes=()
for i in $(seq 10); do takes+=("take $i.wav"); (cd "$fresh" && sample "take $i.wav"); done
status=$(batch "$fresh" second "$work/fresh.out")
[ "$status" -eq 0 ] || fail "status $status on the first 10 recordings"
(cd "$fresh" && sample a-new.wav && sample zz-new.wav)
: >"$work/second.log"
status=$(batch "$fresh" second "$work/fresh.out")
[ "$status" -eq 0 ] || fail "status $status after new recordings arrived"
check parallel "$fresh" "${takes[@]}" a-new.wav zz-new.wav
[ "$(runs "$work/second.log" | sort)" = "$(names a-new.wav zz-new.wav)" ] ||
  fail "after two recordings arrived the run converted: $(runs "$work/second.log" | tr '\n' ' ')"
echo "recipe parallel: stopped and resumed, a killed job, links planted, new recordings: every output right, status right"
