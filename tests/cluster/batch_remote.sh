#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The GNU parallel recipe over ssh, as BATCH.md prints it, across three
# real hosts that share no folder: each is a network namespace on a bridge
# with an sshd of its own (a throwaway host key and client key), in a mount
# namespace where the test's folder is hidden under an empty one and its
# home is its own. The login file names them in the
# three forms users write: a name from the ssh configuration, user@address
# and N/user@address (ssh is pointed at the test's configuration through
# PARALLEL_SSH, as ~/.ssh/config would be read).
#
# - A tree of awkward names: every output comes back exact, the damaged
#   file and the name too long fail and say so, the status is not 0, and
#   no host keeps a copy. Links another user planted at two output names
#   count as no output: those files are sent, and their outputs replace
#   the links, the files the links pointed at left as they were.
# - The return transfer of one output killed: the run ends non-zero and
#   names the file; the same commands again bring it, with status 0.
# - Recordings that arrive after a batch: the same commands again send
#   those alone, and bring back their outputs.
# - One host killed part way (its sshd and every process of its jobs):
#   the run ends non-zero or finishes on the others; the same commands
#   again finish on the hosts left, with every output exact.
# - One host cut off part way (its link dropped, so that nothing answers
#   and nothing is refused): with BATCH.md's ssh settings, run as printed,
#   the run ends within a bound instead of waiting on the host, and the
#   same commands again finish on the host left.
#
#   batch_remote.sh MOLVANE MOLVANE_BATCH [EMULATOR...]
#
# Needs root, network and mount namespaces, ip and sshd; exits 77 (a skip)
# with the reason when they cannot be had here.
skip() { echo "SKIP: $*"; exit 77; }
# Everything below runs in a network and mount namespace of the test's own,
# so that its bridge, its namespaces' names under /run and its mounts go
# away with it.
if [ -z "${MOLVANE_TEST_NAMESPACED:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "the hosts are network namespaces, which need root"
  command -v ip >/dev/null || skip "ip is not installed (Debian: iproute2)"
  unshare -n -m true 2>/dev/null || skip "no network and mount namespace can be made here"
  MOLVANE_TEST_NAMESPACED=1 exec unshare -n -m --propagation private bash "$0" "$@"
fi
molvane_batch=$2
set -- "$1" "${@:3}"
. "$(dirname "$0")/../support/recipes.sh"
for tool in parallel ssh ssh-keygen rsync perl ip; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x /usr/sbin/sshd ] || fail "sshd is not installed (Debian: openssh-server)"
text=$(recipe parallel-ssh)
mount -t tmpfs tmpfs /run  # ip netns keeps its names there
export HOME="$work/home"   # parallel's own files, on this side
mkdir -p "$HOME" "$work/ssh"
ssh_dir=$work/ssh
chmod 700 "$ssh_dir"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/client_key"

# The bridge, and this side's address on it.
ip link set lo up
ip link add lan type bridge
ip addr add 10.77.0.1/24 dev lan
ip link set lan up

user=$(id -un)
hosts=(1 2 3)
address() { echo "10.77.0.$((10 + $1))"; }
# What a host holds: its sshd's configuration and keys, molvane-batch on
# its PATH, its home. It is copied into the host's own /run, then the test's
# folder is hidden from it.
seed_host() {  # N
  local seed=$work/seed$1 root=/run/host
  mkdir -p "$seed/bin" "$seed/home"
  cp "$ssh_dir/host_key" "$seed/"
  # molvane-batch as built (outside the hidden folder), behind a wrapper
  # that notes each run and waits first when the test asks it to.
  cp -P "$work/bin/molvane-batch" "$seed/bin/molvane-batch.real"
  cat >"$seed/bin/molvane-batch" <<SH
#!/bin/sh
echo run >>$root/runs
[ ! -f $root/delay ] || sleep "\$(cat $root/delay)"
exec $root/bin/molvane-batch.real "\$@"
SH
  chmod +x "$seed/bin/molvane-batch"
  printf 'environment="HOME=%s",command="cd %s && eval \\"$SSH_ORIGINAL_COMMAND\\"" %s\n' \
    "$root/home" "$root/home" "$(cat "$ssh_dir/client_key.pub")" >"$seed/authorized_keys"
  cat >"$seed/sshd_config" <<CONF
ListenAddress $(address "$1")
HostKey $root/host_key
PidFile $root/sshd.pid
AuthorizedKeysFile $root/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
PermitUserEnvironment HOME
UsePAM no
StrictModes no
SetEnv PATH=$root/bin:/usr/bin:/bin
CONF
}
start_host() {  # N
  local n=$1
  ip netns add "h$n"
  ip link add "v$n" type veth peer name eth0 netns "h$n"
  ip link set "v$n" master lan up
  ip -n "h$n" addr add "$(address "$n")/24" dev eth0
  ip -n "h$n" link set eth0 up
  ip -n "h$n" link set lo up
  seed_host "$n"
  ip netns exec "h$n" unshare -m --propagation private sh -c '
    mount -t tmpfs tmpfs /run && mkdir /run/sshd /run/host && cp -a "$1/." /run/host/ &&
    mount -t tmpfs tmpfs "$2" && exec /usr/sbin/sshd -D -e -f /run/host/sshd_config' \
    sh "$work/seed$n" "$work" 2>"$work/sshd$n.log" &
}
# Every process of host N: its sshd, its logins and their jobs.
kill_host() {  # N
  local pids
  while pids=$(ip netns pids "h$1") && [ -n "$pids" ]; do
    kill -KILL $pids 2>/dev/null || true  # some may have ended meanwhile
    sleep 0.05
  done
}
cleanup() {
  local n
  for n in "${hosts[@]}"; do kill_host "$n" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The test's own settings, then BATCH.md's, added as printed (ssh reads
# ~/.ssh/config from the user's home in the password database, so it is
# named with -F, through PARALLEL_SSH).
mkdir -m 700 "$HOME/.ssh"
cat >"$HOME/.ssh/config" <<CONF
Host *
  User $user
  IdentityFile $ssh_dir/client_key
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
  ConnectTimeout 5
Host host1
  HostName $(address 1)
CONF
cp "$HOME/.ssh/config" "$work/config.before"
sh -c "$(recipe ssh-config)" || fail "BATCH.md's ssh settings did not run as printed"
! cmp -s "$HOME/.ssh/config" "$work/config.before" || fail "BATCH.md's ssh settings did not reach ~/.ssh/config"
export PARALLEL_SSH="ssh -F $HOME/.ssh/config"
for n in "${hosts[@]}"; do start_host "$n"; done
for n in "${hosts[@]}"; do
  up=false
  for _ in $(seq 100); do
    if $PARALLEL_SSH -n "$(address "$n")" true 2>/dev/null; then up=true; break; fi
    sleep 0.1
  done
  $up || fail "host $n did not start: $(tail -n 3 "$work/sshd$n.log" | tr '\n' ' ')"
done
# The three forms, two jobs at a time on each.
printf '2/host1\n%s@%s\n2/%s@%s\n' "$user" "$(address 2)" "$user" "$(address 3)" >"$work/hosts"

# Runs the recipe in DIR with its console in DIR.out and DIR.err; prints the status.
run() {  # DIR
  local status=0
  (cd "$1" && cp "$work/hosts" hosts && sh -c "$text" >"$1.out" 2>"$1.err") || status=$?
  echo "$status"
}
host_files() {  # N: the recordings and outputs host N still holds
  $PARALLEL_SSH -n "$(address "$1")" "find /run/host/home -type f \( -iname '*.wav' -o -name 'molvane-*' \)"
}
converted=("${inputs_top[@]}" "${inputs_sub[@]}")

# 1. The awkward tree, where another user planted links at two output
# names, pointing at files of the user who runs the batch.
tree=$work/tree
setup "$tree"
victim=$work/victim
victim_files "$victim"
plant "$victim/one" "$tree/molvane-plain.wav"
plant "$victim/two" "$tree/-rec/molvane-take 1.wav"
status=$(run "$tree")
[ "$status" -ne 0 ] || fail "status 0 although broken.wav could not be converted"
victim_intact parallel-ssh "$victim"
check parallel-ssh "$tree" "${converted[@]}"
[ ! -e "$tree/molvane-broken.wav" ] || fail "the damaged file's partial output came back"
grep -q 'Error in .wav file header \[1\]' "$tree.err" || fail "the damaged file's message is not on the console"
check_too_long parallel-ssh "$tree" "$tree.err"
grep -qxF 'Not converted: ./broken.wav' "$tree.err" || fail "the damaged file is not named as not converted"
for n in "${hosts[@]}"; do
  left=$(host_files "$n") || fail "host $n cannot be asked what it kept"
  [ -z "$left" ] || fail "host $n kept copies: $left"
  $PARALLEL_SSH -n "$(address "$n")" "test -s /run/host/runs" || fail "no job ran on host $n"
  $PARALLEL_SSH -n "$(address "$n")" "test ! -e '$tree'" || fail "host $n sees this side's tree"
done

# 2. The return of one output killed part way: rsync on this side, as
# GNU parallel starts it to fetch molvane-plain.wav, dies by SIGKILL.
mkdir "$work/cut"
cat >"$work/cut/rsync" <<SH
#!/bin/sh
case "\$*" in *molvane-plain.wav*) kill -KILL \$\$ ;; esac
exec /usr/bin/rsync "\$@"
SH
chmod +x "$work/cut/rsync"
setup "$tree" clean
status=$(PATH="$work/cut:$PATH" run "$tree")
[ "$status" -ne 0 ] || fail "status 0 although the output of plain.wav never came back"
[ ! -e "$tree/molvane-plain.wav" ] || fail "molvane-plain.wav came back although its return was killed"
grep -qxF 'Not converted: ./plain.wav' "$tree.err" || fail "plain.wav is not named as not converted: $(cat "$tree.err")"
status=$(run "$tree")
[ "$status" -eq 0 ] || fail "the resume ended with status $status: $(cat "$tree.err")"
check parallel-ssh "$tree" "${converted[@]}"

# 3. Recordings that arrive after a batch: the same commands again send
# those alone.
runs_on_hosts() {  # the runs every host has noted
  local n total=0
  for n in "${hosts[@]}"; do
    total=$((total + $($PARALLEL_SSH -n "$(address "$n")" "cat /run/host/runs 2>/dev/null | wc -l")))
  done
  echo "$total"
}
(cd "$tree" && sample "-rec/a-new.wav" && sample "zz-new.wav")
new=("-rec/a-new.wav" "zz-new.wav")
before=$(outputs_now "$tree" "${converted[@]}" "${new[@]}")
runs_before=$(runs_on_hosts)
status=$(run "$tree")
[ "$status" -eq 0 ] || fail "after two recordings arrived the run ended with status $status: $(cat "$tree.err")"
check parallel-ssh "$tree" "${converted[@]}" "${new[@]}"
written=$(written_between "$before" "$(outputs_now "$tree" "${converted[@]}" "${new[@]}")" "${converted[@]}" "${new[@]}")
[ "$written" = "$(names "${new[@]}")" ] || fail "after two recordings arrived the run brought back: $(echo "$written" | tr '\n' ' ')"
[ "$(($(runs_on_hosts) - runs_before))" -eq 2 ] || fail "after two recordings arrived $(($(runs_on_hosts) - runs_before)) jobs ran"

# 4. Host 2 killed while its jobs run: molvane-batch there waits before it
# converts, so that the kill comes part way through the batch.
for n in "${hosts[@]}"; do
  $PARALLEL_SSH -n "$(address "$n")" "echo 0.2 >/run/host/delay" || fail "cannot slow molvane-batch on host $n"
done
big=$work/big
# The tree of the last two cases: 30 recordings in each of two folders.
big_tree() {
  rm -rf "$big" && mkdir -p "$big/a" "$big/b"
  local i
  for i in $(seq 30); do sample "$big/a/take $i.wav"; cp "$big/a/take $i.wav" "$big/b/take $i.wav"; done
}
# Every recording of that tree has its exact conversion beside it.
all_converted() {  # WHEN
  local i d
  for i in $(seq 30); do
    for d in a b; do
      cmp -s "$big/$d/molvane-take $i.wav" <(expected "$big/$d" "take $i.wav") ||
        fail "$1: $d/molvane-take $i.wav is not the conversion of its input"
    done
  done
}
big_tree
run "$big" >"$big.status" &
runner=$!
for _ in $(seq 300); do
  [ "$(find "$big" -name 'molvane-*' | wc -l)" -ge 10 ] && break
  sleep 0.1
done
kill_host 2
at_kill=$(find "$big" -name 'molvane-*' | wc -l)
[ "$at_kill" -ge 10 ] && [ "$at_kill" -lt 60 ] || fail "host 2 was killed with $at_kill of 60 outputs back, not part way"
wait "$runner"
status=$(cat "$big.status")
done_first=$(find "$big" -name 'molvane-*' | wc -l)
if [ "$status" -eq 0 ]; then
  [ "$done_first" -eq 60 ] || fail "status 0 with $done_first of 60 outputs"
fi
echo "host 2 killed with $at_kill of 60 outputs back; that run ended with $done_first and status $status"
status=$(run "$big")
[ "$status" -eq 0 ] || fail "the resume without host 2 ended with status $status: $(cat "$big.err")"
all_converted "after host 2 was killed"
echo "host 2 killed: the resume on the others brought every output"

# 5. Host 3 cut off while its jobs run: its link on the bridge is dropped,
# so that its connections neither answer nor fail. The run must end within
# a bound (ssh gives up after ServerAliveInterval times
# ServerAliveCountMax; without them it waits for TCP, many minutes), and
# the same commands again finish on host 1.
bound=120
big_tree
SECONDS=0
run "$big" >"$big.status" &
runner=$!
for _ in $(seq 300); do
  [ "$(find "$big" -name 'molvane-*' | wc -l)" -ge 10 ] && break
  sleep 0.1
done
ip link set v3 down
cut_at=$SECONDS
at_cut=$(find "$big" -name 'molvane-*' | wc -l)
[ "$at_cut" -ge 10 ] && [ "$at_cut" -lt 60 ] || fail "host 3 was cut off with $at_cut of 60 outputs back, not part way"
while kill -0 "$runner" 2>/dev/null && [ $((SECONDS - cut_at)) -lt "$bound" ]; do sleep 0.5; done
if kill -0 "$runner" 2>/dev/null; then
  pkill -KILL -P "$runner" 2>/dev/null || true
  fail "host 3, cut off, held the batch for more than $bound s"
fi
wait "$runner" || true
echo "host 3 cut off with $at_cut of 60 outputs back; that run ended $((SECONDS - cut_at)) s later with status $(cat "$big.status")"
status=$(run "$big")
[ "$status" -eq 0 ] || fail "the resume with host 3 cut off ended with status $status: $(cat "$big.err")"
all_converted "after host 3 was cut off"
echo "recipe parallel-ssh: three hosts in three login forms, outputs exact, a killed return, new recordings, a killed host and a host cut off resumed, status right"
