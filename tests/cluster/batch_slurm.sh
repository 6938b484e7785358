#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Slurm job-array script, as BATCH.md prints it, on a real Slurm
# cluster the test starts: munged with a key of its own,
# slurmctld and one slurmd node, their configuration, state and logs in
# the test's folder, on free ports. The script is submitted with sbatch as
# printed, the array, CPUs and time limit given on sbatch's command line
# (options there override the script's).
#
# - Two tasks of two CPUs and a time limit of one minute: a stand-in
#   molvane that waits before it converts makes the tasks outlast the
#   limit, so that Slurm stops them part way: no file is then partial
#   under a final name, and no temporary folder is left. The same script
#   submitted again with molvane itself converts exactly the files that
#   have no output, every output exact; the task whose share holds a
#   damaged recording ends FAILED, with its message, the other COMPLETED.
# - Arrays numbered from 0, from 1 and with a step: every task COMPLETED,
#   every file converted once, in a tree where another user planted links
#   at the temporary and log names the script's earlier forms used and at
#   output names, pointing at files of the user who submits (left as they
#   were). Then recordings that arrive: the next submission converts them
#   alone. An array that is not a range: every task fails and says why.
#
#   batch_slurm.sh MOLVANE [EMULATOR...]
#
# Needs root (slurmd runs the tasks as their user) and Debian's slurm-wlm
# and munge; exits 77 (a skip) with the reason otherwise.
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "slurmd must run as root"
for tool in slurmctld slurmd munged; do
  [ -x "/usr/sbin/$tool" ] || skip "$tool is not installed (Debian: slurm-wlm, munge)"
done
. "$(dirname "$0")/../support/recipes.sh"
for tool in sbatch sinfo scontrol parallel perl; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
text=$(recipe slurm)
export HOME="$work/home"  # parallel's own files
mkdir -p "$HOME"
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
cleanup() {
  scancel --full "--name=molvane.sbatch" 2>/dev/null || true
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

# Submits molvane.sbatch from DIR with the molvane stand-in NAME first on
# PATH (the tasks inherit it) and the sbatch OPTIONS; waits for every task
# to end; prints the job's id.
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
# A stand-in of molvane in $work/NAME: it logs "TASK NAME" to $work/NAME.log,
# waits WAIT seconds, then runs molvane.
stand_in() {  # NAME [WAIT]
  mkdir "$work/$1"
  cat >"$work/$1/molvane" <<SH
#!/bin/sh
sleep ${2:-0}
printf '%s %s\\0' "\$SLURM_ARRAY_TASK_ID" "\$1" >>"$work/$1.log"
exec "$work/bin/molvane" "\$@"
SH
  chmod +x "$work/$1/molvane"
  : >"$work/$1.log"
}
without_task() { sed 's/^[^ ]* //'; }  # "TASK NAME" lines to "NAME"

# 1. Stopped by the time limit and submitted again. The tree: the awkward
# names, a damaged recording, and enough more that each task's first job
# (100 files) outlasts the limit with a stand-in that waits a second for
# each file.
tree=$work/tree
setup "$tree" clean
printf 'RIFX and nothing else' >"$tree/broken.wav"
extra=()
mkdir "$tree/many"
for i in $(seq 300); do extra+=("many/extra $i.wav"); cp "$tree/plain.wav" "$tree/many/extra $i.wav"; done
all=("${inputs_top[@]}" "${inputs_sub[@]}" "${extra[@]}")
printf '%s\n' "$text" >"$tree/molvane.sbatch"
stand_in slow 1
stand_in again
expect_all "$tree" "$work/expected" "${all[@]}"

job=$(submit "$tree" slow --array=0-1 --cpus-per-task=2 --time=1)
[ "$(tasks "$job" | cut -d ' ' -f 1,2)" = $'0 TIMEOUT\n1 TIMEOUT' ] ||
  fail "the tasks were not both stopped by the time limit: $(tasks "$job" | tr '\n' ' ')"
first=$(tr -cd '\0' <"$work/slow.log" | wc -c)
[ "$first" -gt 0 ] && [ "$first" -lt ${#all[@]} ] ||
  fail "the time limit stopped the tasks after $first of ${#all[@]} conversions, not part way"
no_partial_output "after the time limit" "$tree" "$work/expected" "${all[@]}"
left=$(find "$tree" -name '.molvane-tmp-*')
[ -z "$left" ] || fail "the time limit's SIGTERM left temporary folders: $left"
unfinished=$(without_output "$tree" "${all[@]}" broken.wav)

# Submitted again: the files without output are converted, the damaged
# one fails, and so does the task that had it.
job=$(submit "$tree" again --array=0-1 --cpus-per-task=2 --time=1)
check slurm "$tree" "${all[@]}"
left=$(find "$tree" -name '.molvane-tmp-*')
[ -z "$left" ] || fail "temporary folders left: $left"
redone=$(runs "$work/again.log" | without_task | sort)
[ "$redone" = "$unfinished" ] ||
  fail "the second submission converted $(echo "$redone" | wc -l) files, not the $(echo "$unfinished" | wc -l) that had no output"
owner=$(runs "$work/again.log" | awk '$2 == "broken.wav" { print $1 }')
[ -n "$owner" ] || fail "no task took broken.wav"
expected_tasks=$(for t in 0 1; do
  if [ "$t" = "$owner" ]; then echo "$t FAILED non-zero"; else echo "$t COMPLETED 0"; fi
done)
[ "$(tasks "$job")" = "$expected_tasks" ] ||
  fail "with broken.wav in task $owner's share the tasks ended"$'\n'"$(tasks "$job")"$'\n'"instead of"$'\n'"$expected_tasks"
grep -q 'Error in .wav file header \[1\]' "$tree/slurm-${job}_$owner.out" || fail "the damaged file's message is not in its task's output"
echo "stopped by its time limit after $first conversions, resubmitted, $(echo "$redone" | wc -l) more; the task with the damaged file FAILED"

# 2. Arrays numbered in other ways, on a tree where another user planted
# links at the names the script's earlier forms used, and at output names;
# then recordings that arrive after a batch. Each case: the array, and
# what every task ends as.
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
  for t in $(seq 0 18); do planted+=("$d/.molvane-tmp-$t-1" "$d/.molvane-tmp-$t-2"); done
done
plant "$victim" "${planted[@]}"
logs=()
for t in $(seq 0 18); do logs+=("$arrays/molvane.$t.joblog"); done
plant "$victim/one" "${logs[@]}"
plant "$victim/two" "$arrays/a/molvane-take 1.wav"
plant "$victim/three" "$arrays/b/molvane-take 29.wav"
stand_in tasks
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
  [ "$(runs "$work/tasks.log" | without_task | sort)" = "$(names "${takes[@]}")" ] ||
    fail "--array=$array: not every file was converted once: $(runs "$work/tasks.log" | without_task | sort | uniq -c | tr '\n' ' ')"
  [ "$(runs "$work/tasks.log" | cut -d ' ' -f 1 | sort -n | uniq | tr '\n' ' ')" = "$ids " ] ||
    fail "--array=$array: not every task had a share of the files, which the test needs"
done <<'CASES'
0-3 0 1 2 3
1-10 1 2 3 4 5 6 7 8 9 10
0-18:2 0 2 4 6 8 10 12 14 16 18
CASES
[ -z "$(find "$arrays" -name '.molvane-tmp-*' ! -type l)" ] || fail "temporary folders left after the arrays"

# Recordings that arrive after a batch: the next submission converts them
# and only them.
(cd "$arrays" && sample a/a-new.wav && sample b/zz-new.wav)
: >"$work/tasks.log"
job=$(submit "$arrays" tasks --array=0-18:2 --cpus-per-task=1 --time=1)
check slurm "$arrays" "${takes[@]}" a/a-new.wav b/zz-new.wav
[ "$(runs "$work/tasks.log" | without_task | sort)" = "$(names a-new.wav zz-new.wav)" ] ||
  fail "after two recordings arrived the submission converted: $(runs "$work/tasks.log" | without_task | tr '\n' ' ')"
[ -z "$(tasks "$job" | grep -v COMPLETED)" ] || fail "after two recordings arrived: $(tasks "$job" | tr '\n' ' ')"

# An array that is not a range: every task fails, says why, converts nothing.
: >"$work/tasks.log"
job=$(submit "$arrays" tasks --array=1,3,7 --cpus-per-task=1 --time=1)
[ "$(tasks "$job")" = $'1 FAILED non-zero\n3 FAILED non-zero\n7 FAILED non-zero' ] || fail "--array=1,3,7: the tasks ended $(tasks "$job" | tr '\n' ' ')"
[ ! -s "$work/tasks.log" ] || fail "--array=1,3,7: files were converted"
grep -q 'must be a range' "$arrays/slurm-${job}_3.out" || fail "--array=1,3,7: the task does not say why it failed"
echo "recipe slurm: stopped by its time limit and resubmitted, a failed file's task FAILED, arrays 0-3, 1-10 and 0-18:2 each convert every file once, new recordings converted, links planted left alone"
