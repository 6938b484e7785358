#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Slurm job-array script, as BATCH.md prints it, on a real Slurm
# cluster the test starts: munged with a key of its own,
# slurmctld and one slurmd node, their configuration, state and logs in
# the test's folder, on free ports. The script is submitted with sbatch as
# printed, the array, CPUs and time limit given on sbatch's command line
# (options there override the script's).
#
# - Two tasks of two CPUs and a time limit of one minute: a stand-in of
#   molvane-batch hands it the task's share a name a second, beside a live
#   recording that stalls, so that the tasks outlast the limit and Slurm
#   stops them part way with a conversion half done: no file is then
#   partial under a final name, and no temporary file is left. The same
#   script submitted again with molvane-batch itself writes exactly the
#   outputs that are missing, every output exact; the task whose share
#   holds a damaged recording ends FAILED, with its message, the other
#   COMPLETED.
# - Arrays numbered from 0, from 1 and with a step: every task COMPLETED,
#   every file handed to one task only, every task a share, in a tree where
#   another user planted links at temporary and log names and at output
#   names, pointing at files of the user who submits (left as they were).
#   After each, recordings that arrive: the next submission writes their
#   outputs alone. An array that is not a range: every task fails and says
#   why.
#
#   batch_slurm.sh MOLVANE MOLVANE_BATCH [EMULATOR...]
#
# Needs root (slurmd runs the tasks as their user) and Debian's slurm-wlm
# and munge; exits 77 (a skip) with the reason otherwise.
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "slurmd must run as root"
for tool in slurmctld slurmd munged; do
  [ -x "/usr/sbin/$tool" ] || skip "$tool is not installed (Debian: slurm-wlm, munge)"
done
molvane_batch=$2
set -- "$1" "${@:3}"
. "$(dirname "$0")/../support/recipes.sh"
for tool in sbatch sinfo scontrol perl; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
text=$(recipe slurm)
cluster=$work/cluster
mkdir -p "$cluster/state" "$cluster/spool" "$cluster/log"
chmod 700 "$cluster"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

head -c 1024 /dev/urandom >"$cluster/munge.key"
chmod 600 "$cluster/munge.key"
/usr/sbin/munged --force --key-file="$cluster/munge.key" --socket="$cluster/munge.sock" \
  --log-file="$cluster/log/munged.log" --pid-file="$cluster/munged.pid" --seed-file="$cluster/munged.seed" ||
  fail "munged did not start: $(tail -n 3 "$cluster/log/munged.log" 2>/dev/null)"
export SLURM_CONF=$cluster/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=molvanetest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
AuthInfo=socket=$cluster/munge.sock
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/log/slurmctld.log
SlurmdLogFile=$cluster/log/slurmd.log
SlurmdParameters=config_overrides
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
InactiveLimit=0
KillWait=5
MinJobAge=300
OverTimeLimit=0
PlugStackConfig=$cluster/plugstack.conf
NodeName=node1 NodeAddr=127.0.0.1 CPUs=10 State=UNKNOWN
PartitionName=test Nodes=node1 Default=YES MaxTime=INFINITE State=UP
CONF
: >"$cluster/plugstack.conf"
/usr/sbin/slurmctld -D -f "$SLURM_CONF" 2>"$cluster/log/slurmctld.err" &
ctld=$!
/usr/sbin/slurmd -D -N node1 -f "$SLURM_CONF" 2>"$cluster/log/slurmd.err" &
node=$!
writers=()
cleanup() {
  scancel --full "--name=molvane.sbatch" 2>/dev/null || true
  kill "${writers[@]}" 2>/dev/null || true
  kill "$node" "$ctld" 2>/dev/null || true
  wait "$node" "$ctld" 2>/dev/null || true
  [ ! -f "$cluster/munged.pid" ] || kill "$(cat "$cluster/munged.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
up=false
for _ in $(seq 150); do
  [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && { up=true; break; }
  sleep 0.2
done
$up || fail "the cluster did not come up: $(tail -n 3 "$cluster/log/slurmctld.log" "$cluster/log/slurmd.log" 2>/dev/null | tr '\n' ' ')"

# Submits molvane.sbatch from DIR with the molvane-batch stand-in NAME (or
# none: "-") first on PATH (the tasks inherit it) and the sbatch OPTIONS;
# waits for every task to end; prints the job's id.
submit() {  # DIR NAME OPTION...
  local dir=$1 name=$2 job
  shift 2
  job=$(cd "$dir" && PATH="$work/$name:$PATH" sbatch --parsable "$@" molvane.sbatch) || fail "sbatch $* refused the script"
  job=${job%%;*}
  for _ in $(seq 1500); do
    [[ $(scontrol -o show job "$job") =~ JobState=(PENDING|CONFIGURING|RUNNING|COMPLETING|SUSPENDED) ]] || break
    sleep 0.2
  done
  echo "$job"
}
tasks() {  # JOB: "TASK STATE EXIT", a line for each task, EXIT 0 or non-zero
  scontrol -o show job "$1" |
    sed -nE 's/.* ArrayTaskId=([0-9]+) .* JobState=([A-Z_]+) .* ExitCode=([0-9:]+) .*/\1 \2 \3/p' |
    awk '{ print $1, $2, ($3 == "0:0" ? 0 : "non-zero") }' | sort -n
}
# A stand-in of molvane-batch in $work/NAME: it logs "TASK NAME" for each
# name the task hands it to $work/NAME.log, then runs molvane-batch with
# the task's options. "slow": it hands the names on a second apart, after
# a live recording of the task's own that stalls ($work/live/TASK.wav).
stand_in() {  # NAME [slow]
  mkdir "$work/$1"
  if [ "${2:-}" = slow ]; then
    cat >"$work/$1/molvane-batch" <<SH
#!/bin/sh
perl -0ne 'BEGIN { \$| = 1; open L, ">>", "$work/$1.log" or die; select((select(L), \$| = 1)[0]) }
  select undef, undef, undef, 1; print L "\$ENV{SLURM_ARRAY_TASK_ID} \$_"; print' |
  exec "$work/bin/molvane-batch" "\$@" "$work/live/\$SLURM_ARRAY_TASK_ID.wav"
SH
  else
    cat >"$work/$1/molvane-batch" <<SH
#!/bin/sh
names=\$(mktemp)
cat >"\$names"
perl -0pe 's/^/\$ENV{SLURM_ARRAY_TASK_ID} /' "\$names" >>"$work/$1.log"
"$work/bin/molvane-batch" "\$@" <"\$names"
status=\$?
rm "\$names"
exit \$status
SH
  fi
  chmod +x "$work/$1/molvane-batch"
  : >"$work/$1.log"
}
without_task() { sed 's/^[^ ]* //'; }  # "TASK NAME" lines to "NAME"

# 1. Stopped by the time limit and submitted again. The tree: the awkward
# names, a damaged recording, and enough more that each task's share
# outlasts the limit, handed on a name a second.
tree=$work/tree
setup "$tree" clean
printf 'RIFX and nothing else' >"$tree/broken.wav"
extra=()
mkdir "$tree/many"
for i in $(seq 300); do extra+=("many/extra $i.wav"); cp "$tree/plain.wav" "$tree/many/extra $i.wav"; done
all=("${inputs_top[@]}" "${inputs_sub[@]}" "${extra[@]}")
printf '%s\n' "$text" >"$tree/molvane.sbatch"
stand_in slow slow
mkdir "$work/live"
for t in 0 1; do stalled_fifo "$work/live/$t.wav"; writers+=("$stall_writer"); done
expect_all "$tree" "$work/expected" "${all[@]}"

job=$(submit "$tree" slow --array=0-1 --cpus-per-task=2 --time=1)
[ "$(tasks "$job" | cut -d ' ' -f 1,2)" = $'0 TIMEOUT\n1 TIMEOUT' ] ||
  fail "the tasks were not both stopped by the time limit: $(tasks "$job" | tr '\n' ' ')"
first=$(tr -cd '\0' <"$work/slow.log" | wc -c)
[ "$first" -gt 0 ] && [ "$first" -lt ${#all[@]} ] ||
  fail "the time limit stopped the tasks after $first of ${#all[@]} names handed on, not part way"
no_partial_output "after the time limit" "$tree" "$work/expected" "${all[@]}"
left=$(find "$tree" "$work/live" -name '.molvane-batch-*')
[ -z "$left" ] || fail "the time limit's SIGTERM left temporary files: $left"
[ -z "$(find "$work/live" -name 'molvane-*')" ] || fail "a stalled live recording has an output"
unfinished=$(without_output "$tree" "${all[@]}" broken.wav)

# Submitted again, with molvane-batch itself: the files without output are
# converted, the damaged one fails, and so does the task that had it.
before=$(outputs_now "$tree" "${all[@]}")
job=$(submit "$tree" - --array=0-1 --cpus-per-task=2 --time=1)
check slurm "$tree" "${all[@]}"
left=$(find "$tree" -name '.molvane-batch-*')
[ -z "$left" ] || fail "temporary files left: $left"
redone=$(written_between "$before" "$(outputs_now "$tree" "${all[@]}")" "${all[@]}")
[ "$redone" = "$(not_in "$unfinished" "$(names broken.wav)")" ] ||
  fail "the second submission wrote $(echo "$redone" | wc -l) outputs, not the $(not_in "$unfinished" "$(names broken.wav)" | wc -l) that were missing"
owner=$(grep -l 'broken.wav: Error in .wav file header \[1\]' "$tree/slurm-${job}_"*.out | sed -E 's/.*_([0-9]+)\.out$/\1/')
[ -n "$owner" ] && [ "$(echo "$owner" | wc -l)" -eq 1 ] ||
  fail "not one task's output has the damaged file's message: $(tail -n 2 "$tree/slurm-${job}_"*.out)"
expected_tasks=$(for t in 0 1; do
  if [ "$t" = "$owner" ]; then echo "$t FAILED non-zero"; else echo "$t COMPLETED 0"; fi
done)
[ "$(tasks "$job")" = "$expected_tasks" ] ||
  fail "with broken.wav in task $owner's share the tasks ended"$'\n'"$(tasks "$job")"$'\n'"instead of"$'\n'"$expected_tasks"
echo "stopped by its time limit after $first names, resubmitted, $(echo "$redone" | wc -l) more; the task with the damaged file FAILED"

# 2. Arrays numbered in other ways, on a tree where another user planted
# links at temporary names, at job log names and at output names; after
# each, recordings that arrive. Each case: the array, and the tasks it has.
arrays=$work/arrays
victim=$work/victim
victim_files "$victim"
mkdir -p "$arrays/a" "$arrays/b"
takes=()
# (Enough that every task of each array below has a share.)
for i in $(seq 30); do takes+=("a/take $i.wav"); done
for i in $(seq 29); do takes+=("b/take $i.wav"); done
(cd "$arrays" && for f in "${takes[@]}"; do sample "$f"; done)
printf '%s\n' "$text" >"$arrays/molvane.sbatch"
planted=()
for d in "$arrays" "$arrays/a"; do
  for t in $(seq 0 18); do planted+=("$d/.molvane-tmp-$t-1" "$d/.molvane-batch-00000000000000$(printf %02d "$t")"); done
done
plant "$victim" "${planted[@]}"
logs=()
for t in $(seq 0 18); do logs+=("$arrays/molvane.$t.joblog"); done
plant "$victim/one" "${logs[@]}"
plant "$victim/two" "$arrays/a/molvane-take 1.wav"
plant "$victim/three" "$arrays/b/molvane-take 29.wav"
stand_in tasks
new=(a/a-new.wav b/zz-new.wav)
while read -r array ids; do
  : >"$work/tasks.log"
  find "$arrays" -name 'molvane-*' -type f ! -name molvane.sbatch -delete
  job=$(submit "$arrays" tasks "--array=$array" --cpus-per-task=1 --time=1)
  victim_intact "--array=$array" "$victim"
  still_links "--array=$array" "${planted[@]}" "${logs[@]}"
  ended=$(tasks "$job")
  [ "$ended" = "$(for t in $ids; do echo "$t COMPLETED 0"; done)" ] ||
    fail "--array=$array: the tasks ended"$'\n'"$ended"
  check "slurm --array=$array" "$arrays" "${takes[@]}"
  [ "$(runs "$work/tasks.log" | without_task | sort)" = "$(printf './%s\0' "${takes[@]}" | tr '\n\0' '|\n' | sort)" ] ||
    fail "--array=$array: not every file was handed to one task: $(runs "$work/tasks.log" | without_task | sort | uniq -c | tr '\n' ' ')"
  [ "$(runs "$work/tasks.log" | cut -d ' ' -f 1 | sort -n | uniq | tr '\n' ' ')" = "$ids " ] ||
    fail "--array=$array: not every task had a share of the files, which the test needs"

  # Recordings that arrive: the next submission writes their outputs alone.
  (cd "$arrays" && for f in "${new[@]}"; do sample "$f"; done)
  before=$(outputs_now "$arrays" "${takes[@]}" "${new[@]}")
  job=$(submit "$arrays" - "--array=$array" --cpus-per-task=1 --time=1)
  check "slurm --array=$array, new recordings" "$arrays" "${takes[@]}" "${new[@]}"
  written=$(written_between "$before" "$(outputs_now "$arrays" "${takes[@]}" "${new[@]}")" "${takes[@]}" "${new[@]}")
  [ "$written" = "$(names "${new[@]}")" ] ||
    fail "--array=$array: after two recordings arrived the submission wrote: $(echo "$written" | tr '\n' ' ')"
  [ -z "$(tasks "$job" | grep -v COMPLETED)" ] || fail "--array=$array, new recordings: $(tasks "$job" | tr '\n' ' ')"
  (cd "$arrays" && for f in "${new[@]}"; do rm -- "$f" "$(output_of "$f")"; done)
done <<'CASES'
0-3 0 1 2 3
1-10 1 2 3 4 5 6 7 8 9 10
0-18:2 0 2 4 6 8 10 12 14 16 18
CASES
[ -z "$(find "$arrays" -name '.molvane-batch-*' ! -type l)" ] || fail "temporary files left after the arrays"

# An array that is not a range: every task fails, says why, converts nothing.
: >"$work/tasks.log"
job=$(submit "$arrays" tasks --array=1,3,7 --cpus-per-task=1 --time=1)
[ "$(tasks "$job")" = $'1 FAILED non-zero\n3 FAILED non-zero\n7 FAILED non-zero' ] || fail "--array=1,3,7: the tasks ended $(tasks "$job" | tr '\n' ' ')"
[ ! -s "$work/tasks.log" ] || fail "--array=1,3,7: files were converted"
grep -q 'must be a range' "$arrays/slurm-${job}_3.out" || fail "--array=1,3,7: the task does not say why it failed"
echo "recipe slurm: stopped by its time limit and resubmitted, a failed file's task FAILED, arrays 0-3, 1-10 and 0-18:2 each convert every file once and then the new recordings alone, links planted left alone"
