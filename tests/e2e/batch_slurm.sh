#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Slurm job-array script, as the README and the manual page print it,
# on a real Slurm cluster the test starts: munged with a key of its own,
# slurmctld and one slurmd node, their configuration, state and logs in
# the test's folder, on free ports. The script is submitted with sbatch as
# printed, two tasks of two CPUs and a time limit of one minute given on
# sbatch's command line (options there override the script's). A stand-in
# molvane that waits before it converts makes the tasks outlast the limit,
# so that Slurm stops them part way: no file is then partial under a final
# name. The same script submitted again with molvane itself finishes: every
# output is exact, no temporary folder is left, the files done before the
# stop are not done again.
#
#   batch_slurm.sh MOLVANE README MANUAL [EMULATOR...]
#
# Needs root (slurmd runs the tasks as their user) and Debian's slurm-wlm
# and munge; exits 77 (a skip) with the reason otherwise.
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "slurmd must run as root"
for tool in slurmctld slurmd munged; do
  [ -x "/usr/sbin/$tool" ] || skip "$tool is not installed (Debian: slurm-wlm, munge)"
done
. "$(dirname "$0")/recipes.sh"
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
NodeName=node1 NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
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

# The tree: the awkward names, and enough more that each task's first job
# (100 files) outlasts the limit with a stand-in that waits a second for
# each file, while its shorter last jobs end before it.
tree=$work/tree
setup "$tree" clean
extra=()
mkdir "$tree/many"
for i in $(seq 300); do extra+=("many/extra $i.wav"); cp "$tree/plain.wav" "$tree/many/extra $i.wav"; done
all=("${inputs_top[@]}" "${inputs_sub[@]}" "${extra[@]}")
printf '%s\n' "$text" >"$tree/molvane.sbatch"
mkdir "$work/slow" "$work/again"
cat >"$work/slow/molvane" <<SH
#!/bin/sh
sleep 1
printf '%s %s %s\\0' "\$SLURM_ARRAY_TASK_ID" "\$PARALLEL_SEQ" "\$1" >>"$work/first.log"
exec "$work/bin/molvane" "\$@"
SH
cat >"$work/again/molvane" <<SH
#!/bin/sh
printf '%s\\0' "\$1" >>"$work/second.log"
exec "$work/bin/molvane" "\$@"
SH
chmod +x "$work/slow/molvane" "$work/again/molvane"
: >"$work/first.log"
: >"$work/second.log"

expect_all "$tree" "$work/expected" "${all[@]}"
states() { scontrol -o show job "$1" | grep -o 'JobState=[A-Z_]*' | sort | uniq -c | tr '\n' ' '; }

# First submission: stopped by the time limit.
job=$(cd "$tree" && PATH="$work/slow:$PATH" sbatch --parsable --wait --array=0-1 --cpus-per-task=2 --time=1 \
  molvane.sbatch) && fail "the first submission ended with status 0 although its tasks outlasted the limit"
job=${job%%;*}
[ "$(states "$job")" = "      2 JobState=TIMEOUT " ] || fail "the tasks were not both stopped by the time limit: $(states "$job")"
first=$(tr -cd '\0' <"$work/first.log" | wc -c)
[ "$first" -gt 0 ] && [ "$first" -lt ${#all[@]} ] ||
  fail "the time limit stopped the tasks after $first of ${#all[@]} conversions, not part way"
no_partial_output "after the time limit" "$tree" "$work/expected" "${all[@]}"
[ -n "$(find "$tree" -name '.molvane-tmp-*')" ] || fail "the time limit left no half-done conversion to resume"
for t in 0 1; do cp "$tree/molvane.$t.joblog" "$tree/molvane.$t.joblog.first"; done

# Submitted again: every task resumes from its log and finishes.
job=$(cd "$tree" && PATH="$work/again:$PATH" sbatch --parsable --wait --array=0-1 --cpus-per-task=2 --time=1 \
  molvane.sbatch) || fail "the second submission failed: $(states "${job%%;*}") $(cat "$tree"/slurm-*.out | tail -n 5)"
check slurm "$tree" "${all[@]}"
left=$(find "$tree" -name '.molvane-tmp-*')
[ -z "$left" ] || fail "temporary folders left: $left"
# Exactly the files of the jobs not done before the stop were done again.
finished=$(for t in 0 1; do
  runs "$work/first.log" | awk -v task="$t" '$1 == task { sub(/^[^ ]* /, ""); print }' |
    in_done_jobs "$tree/molvane.$t.joblog.first"
done | sort)
[ -n "$finished" ] || fail "no job had ended before the time limit: nothing to test the resume on"
redone=$(runs "$work/second.log" | sort)
unfinished=$(not_in "$(names "${all[@]}")" "$finished")
[ "$redone" = "$unfinished" ] ||
  fail "the second submission converted $(echo "$redone" | wc -l) files, not the $(echo "$unfinished" | wc -l) of the jobs left undone"
first=$(tr -cd '\0' <"$work/first.log" | wc -c)
second=$(tr -cd '\0' <"$work/second.log" | wc -c)
echo "recipe slurm: stopped by its time limit after $first conversions, resubmitted, $second more, every output exact"
