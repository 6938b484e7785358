#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The GNU parallel recipe, as the README and the manual page print it,
# stopped part way and resumed. While the first run goes, no file under a
# molvane-* name is ever partial; it is stopped with SIGTERM, as a scheduler
# stops a job, while some conversions are half done (a stand-in for molvane
# writes part of an output, then waits, as a long conversion would); the
# second run converts again exactly the files of the jobs the first did
# not finish, and once it has run to its end every output is right, no
# temporary folder is left, the failures are in the job log and on the
# console and the status says so.
#
#   batch_resume.sh MOLVANE README MANUAL [EMULATOR...]
. "$(dirname "$0")/recipes.sh"
command -v parallel >/dev/null || fail "GNU parallel is not installed (Debian: parallel)"
export HOME="$work/home"  # parallel keeps its own files under ~/.parallel
mkdir "$HOME"
text=$(recipe parallel)
tree=$work/tree
slow=("slow one.wav" "-rec/slow two.wav")
# Files that sort last, so that the last job holds only these and is done
# before the stop.
extra=()
for i in $(seq 10); do extra+=("zz/take $i.wav"); done
all=("${inputs_top[@]}" "${inputs_sub[@]}" "${slow[@]}" "${extra[@]}")

# The stand-in of the first run: for a "slow" file it writes the start of
# an output where molvane would and waits to be stopped; for any other file
# it is molvane. Every run of either is logged (folder and name).
mkdir "$work/first" "$work/second"
cat >"$work/first/molvane" <<SH
#!/bin/sh
printf '%s %s\\0' "\$PARALLEL_SEQ" "\$1" >>"$work/first.log"
case \$1 in
  slow*) head -c 100 -- "\$1" >"molvane-\$1" && exec sleep 600 ;;
esac
exec "$work/bin/molvane" "\$@"
SH
cat >"$work/second/molvane" <<SH
#!/bin/sh
printf '%s\\0' "\$1" >>"$work/second.log"
exec "$work/bin/molvane" "\$@"
SH
chmod +x "$work/first/molvane" "$work/second/molvane"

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

# The jobs of the first run that have started, and those the log records
# as ended (done or failed).
started() { runs "$work/first.log" 2>/dev/null | cut -d ' ' -f 1 | sort -u | wc -l; }
ended() { awk -F '\t' 'NR > 1' "$tree/molvane.joblog" 2>/dev/null | wc -l; }

# First run, in a process group of its own, stopped once a slow file is
# half done and every job but those waiting in a slow file has ended and is
# logged (a job that ended but is not yet logged would rightly be done
# again). Where the two slow files fall in one job depends on how the
# locale sorts names, so either may be.
(cd "$tree" && PATH="$work/first:$PATH" exec setsid sh -c "$text" >"$work/first.out" 2>&1) &
runner_pid=$!
# Whatever happens below, the first run's processes do not outlive the test.
trap 'kill -KILL -- "-$runner_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 600); do
  whole_outputs_only "during the first run"
  # Folders come and go while parallel runs: find may meet one that was
  # just removed, which is no fault of the run.
  partial=$(find "$tree" -path '*/.molvane-tmp-*/molvane-slow*' 2>/dev/null | wc -l || true)
  [ "$partial" -ge 1 ] && [ "$(ended)" -eq $(($(started) - partial)) ] && break
  sleep 0.05
done
[ "$partial" -ge 1 ] && [ "$(ended)" -ge 1 ] ||
  fail "in 30 s the first run did not reach a slow file with another job ended ($(ended) of $(started) logged)"
# setsid made the shell (which the subshell became) the leader of its group.
[ "$(ps -o pgid= -p "$runner_pid" | tr -d ' ')" = "$runner_pid" ] || fail "the first run has no process group of its own"
kill -TERM -- "-$runner_pid"
status=0
wait "$runner_pid" || status=$?
[ "$status" -ne 0 ] || fail "the stopped run ended with status 0"
whole_outputs_only "after the stop"
[ -n "$(find "$tree" -name '.molvane-tmp-*')" ] || fail "the stop left no half-done conversion to test the resume on"
# The files the first run converted in the jobs the log records as done.
finished=$(runs "$work/first.log" | in_done_jobs "$tree/molvane.joblog" | sort)
[ -n "$finished" ] || fail "the first run logged no job as done: nothing to test the skipping on"

# Second run: the same command again.
status=0
(cd "$tree" && PATH="$work/second:$PATH" sh -c "$text" >"$work/second.out" 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "the resumed run ended with status 0 although broken.wav could not be converted"
check parallel "$tree" "${all[@]}"
whole_outputs_only "after the resume"
left=$(find "$tree" -name '.molvane-tmp-*')
[ -z "$left" ] || fail "temporary folders left: $left"

# The files of every job not done were converted again, those of the
# jobs done were not.
redone=$(runs "$work/second.log" | sort)
unfinished=$(not_in "$(names "${all[@]}" broken.wav "$too_long")" "$finished")
[ "$redone" = "$unfinished" ] || fail "the resumed run converted"$'\n'"$redone"$'\n'"instead of"$'\n'"$unfinished"
check_too_long parallel "$tree" "$work/second.out"
awk -F '\t' 'NR > 1 && $7 == 1 && $9 ~ /broken\.wav/ { found = 1 } END { exit !found }' "$tree/molvane.joblog" ||
  fail "the job log has no failed entry for broken.wav"
grep -q 'Error in .wav file header \[1\]' "$work/second.out" || fail "the damaged file's message is not on the console"

# From scratch on a clean tree: status 0, every output right, nothing left.
setup "$tree" clean
status=0
(cd "$tree" && sh -c "$text" >/dev/null 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "status $status although every file converted"
check parallel "$tree" "${inputs_top[@]}" "${inputs_sub[@]}"
[ -z "$(find "$tree" -name '.molvane-tmp-*')" ] || fail "temporary folders left after a clean run"
echo "recipe parallel: stopped and resumed, no partial output under a final name, nothing left, status right"
