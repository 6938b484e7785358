#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The GNU parallel recipe over ssh, as the README and the manual page print
# it, for real: an sshd of the test's own (a throwaway host key and client
# key, a free port on 127.0.0.1, its configuration in the test's folder) is
# the remote host, named twice in the login file. Every file of the awkward
# tree goes there, is converted and comes back; each returned output must be
# what molvane makes of its input, the damaged file must bring nothing back
# and fail the batch, and the host must keep none of the copies.
#
#   batch_remote.sh MOLVANE README MANUAL [EMULATOR...]
#
# Exits 77 (a skip) with the reason when no sshd can be started here.
. "$(dirname "$0")/recipes.sh"
skip() { echo "SKIP: $*"; exit 77; }
for tool in parallel ssh ssh-keygen rsync perl; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x /usr/sbin/sshd ] || fail "sshd is not installed (Debian: openssh-server)"
text=$(recipe parallel-ssh)
export HOME="$work/home"  # parallel's own files, on this side
mkdir -p "$HOME" "$work/ssh"
ssh_dir=$work/ssh
chmod 700 "$ssh_dir"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/client_key"
# The host's side of the account: its own home folder in the test's folder,
# where each login starts (parallel keeps its job folders under ~ there).
host_home=$work/host-home
mkdir "$host_home"
printf 'environment="HOME=%s",command="cd %s && eval \\"$SSH_ORIGINAL_COMMAND\\"" %s\n' \
  "$host_home" "$host_home" "$(cat "$ssh_dir/client_key.pub")" >"$ssh_dir/authorized_keys"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$ssh_dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $ssh_dir/host_key
PidFile $ssh_dir/sshd.pid
AuthorizedKeysFile $ssh_dir/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
PermitUserEnvironment HOME
UsePAM no
StrictModes no
SetEnv PATH=$work/bin:/usr/bin:/bin
CONF

# As root, sshd wants its privilege-separation folder /run/sshd: it gets an
# empty /run in a mount namespace of its own, so nothing of the system's
# changes. As another user it needs none.
start=()
if [ "$(id -u)" -eq 0 ]; then
  unshare -m true 2>/dev/null || skip "sshd needs /run/sshd and no mount namespace can be made here"
  start=(unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir /run/sshd && exec "$@"' sh)
fi
"${start[@]}" /usr/sbin/sshd -D -e -f "$ssh_dir/sshd_config" 2>"$ssh_dir/sshd.log" &
sshd_pid=$!
trap 'kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

user=$(id -un)
ssh_command="ssh -p $port -i $ssh_dir/client_key -o BatchMode=yes -o StrictHostKeyChecking=no"
ssh_command+=" -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o AddressFamily=inet"
up=false
for _ in $(seq 100); do
  kill -0 "$sshd_pid" 2>/dev/null || break
  if $ssh_command -n "$user@127.0.0.1" true 2>/dev/null; then up=true; break; fi
  sleep 0.1
done
$up || skip "sshd did not start: $(tail -n 3 "$ssh_dir/sshd.log" | tr '\n' ' ')"
# The same host twice, by two names, two jobs at a time on each.
printf '2/%s %s@127.0.0.1\n2/%s %s@localhost\n' "$ssh_command" "$user" "$ssh_command" "$user" >"$work/hosts"

tree=$work/tree
converted=("${inputs_top[@]}" "${inputs_sub[@]}")
setup "$tree"
cp "$work/hosts" "$tree/hosts"
status=0
(cd "$tree" && sh -c "$text" >"$work/out" 2>"$work/err") || status=$?
[ "$status" -ne 0 ] || fail "status 0 although broken.wav could not be converted"
check parallel-ssh "$tree" "${converted[@]}"
[ ! -e "$tree/molvane-broken.wav" ] || fail "the damaged file's partial output came back"
grep -q 'Error in .wav file header \[1\]' "$work/out" || fail "the damaged file's message is not on the console"
awk -F '\t' 'NR > 1 && $7 == 1 && $9 ~ /broken\.wav/ { found = 1 } END { exit !found }' "$tree/molvane.joblog" ||
  fail "the job log has no failed entry for broken.wav"
hosts_used=$(awk -F '\t' 'NR > 1 { print $2 }' "$tree/molvane.joblog" | sort -u | wc -l)
[ "$hosts_used" -eq 2 ] || fail "the jobs ran on $hosts_used of the two logins"
left=$(find "$host_home" -type f \( -iname '*.wav' -o -name 'molvane-*' \))
[ -z "$left" ] || fail "the host kept copies: $left"

# A clean tree: status 0.
setup "$tree" clean
cp "$work/hosts" "$tree/hosts"
status=0
(cd "$tree" && sh -c "$text" >/dev/null 2>"$work/err") || status=$?
[ "$status" -eq 0 ] || fail "status $status although every file converted: $(cat "$work/err")"
check parallel-ssh "$tree" "${converted[@]}"
echo "recipe parallel-ssh: every output came back right through sshd on port $port, status right, host left clean"
