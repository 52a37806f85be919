#!/usr/bin/env bash
# OpenSSH's sshd on a loopback port, for tests and benchmarks.
#
# Usage: sshd.sh [--dir DIR] [--port PORT] [--authorized-keys FILE] [--listen ADDR]
#                [--host-key TYPE]... [--banner FILE] [--sftp-as USER] [--max-startups N]
#   --dir DIR              folder for the configuration, host keys and logs. Host
#                          keys are made there when missing, so reusing a folder
#                          keeps the server's identity and a fresh one changes
#                          it. Default: a temporary folder, removed at exit.
#   --host-key TYPE        ed25519, ecdsa or rsa; the server offers only the
#                          types given (default: ed25519 and rsa)
#   --banner FILE          sent to clients before they log in (sshd's Banner)
#   --sftp-as USER         the SFTP server runs as USER instead of the user
#                          logged in, so that file permissions apply to it even
#                          when the tests run as root
#   --port PORT            port to listen on (default: a free one)
#   --authorized-keys FILE public keys allowed to log in (copied into DIR)
#   --listen ADDR          address to bind (default 127.0.0.1)
#   --max-startups N       connections that may wait for their login at once
#                          before sshd drops new ones (MaxStartups; default 100)
#
# Logs in as the user running it (root included). Only public-key logins are
# accepted: sshd can check passwords only against system accounts. The
# algorithms are OpenSSH's defaults: what a client meets on a stock server.
# Prints "ready PORT" once sshd accepts connections, then runs until killed.
set -euo pipefail

dir="" port="" keys="" listen="127.0.0.1" own_dir=0 banner="" sftp_as="" max_startups=100
host_keys=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --authorized-keys) keys=$2; shift 2 ;;
    --listen) listen=$2; shift 2 ;;
    --host-key) host_keys+=("$2"); shift 2 ;;
    --banner) banner=$2; shift 2 ;;
    --max-startups) max_startups=$2; shift 2 ;;
    --sftp-as) sftp_as=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$dir" ]; then dir=$(mktemp -d /tmp/vt-sshd.XXXXXX); own_dir=1; fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

[ ${#host_keys[@]} -gt 0 ] || host_keys=(ed25519 rsa)
host_key_lines=""
for t in "${host_keys[@]}"; do
  case "$t" in
    ed25519) [ -f "$dir/host_ed25519" ] || ssh-keygen -q -t ed25519 -N '' -f "$dir/host_ed25519" ;;
    ecdsa) [ -f "$dir/host_ecdsa" ] || ssh-keygen -q -t ecdsa -b 256 -N '' -f "$dir/host_ecdsa" ;;
    rsa) [ -f "$dir/host_rsa" ] || ssh-keygen -q -t rsa -b 3072 -N '' -f "$dir/host_rsa" ;;
    *) echo "unknown host key type: $t" >&2; exit 2 ;;
  esac
  host_key_lines+="HostKey $dir/host_$t"$'\n'
done
subsystem="internal-sftp"
if [ -n "$sftp_as" ]; then
  subsystem="/usr/bin/setpriv --reuid=$sftp_as --regid=$(id -gn "$sftp_as") --clear-groups /usr/lib/openssh/sftp-server"
fi
if [ -n "$keys" ]; then cp "$keys" "$dir/authorized_keys"; else touch "$dir/authorized_keys"; fi
chmod 600 "$dir/authorized_keys"

if [ -z "$port" ]; then
  port=$(python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$listen")
fi
# sshd insists on its privilege-separation folder when started as root.
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd

cat > "$dir/sshd_config" <<CONF
Port $port
ListenAddress $listen
${host_key_lines}PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
UseDNS no
${banner:+Banner $banner}
PrintMotd no
LogLevel ERROR
MaxStartups $max_startups
MaxSessions 100
Subsystem sftp $subsystem
CONF

sshd_pid=""
cleanup() {
  [ -z "$sshd_pid" ] || kill "$sshd_pid" 2>/dev/null || true
  [ "$own_dir" -eq 0 ] || rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 0' TERM INT

/usr/sbin/sshd -D -e -r -f "$dir/sshd_config" 2>>"$dir/sshd.log" &
sshd_pid=$!

for _ in $(seq 1 100); do
  if python3 -c 'import socket,sys; socket.create_connection((sys.argv[1], int(sys.argv[2])), 0.2).close()' "$listen" "$port" 2>/dev/null; then
    echo "ready $port"
    wait "$sshd_pid"
    exit 0
  fi
  kill -0 "$sshd_pid" 2>/dev/null || { cat "$dir/sshd.log" >&2; exit 1; }
  sleep 0.05
done
echo "sshd did not start" >&2
cat "$dir/sshd.log" >&2
exit 1
