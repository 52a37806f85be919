#!/usr/bin/env bash
# A loopback vsftpd with explicit TLS, for tests.
#
#   tests/servers/ftp/vsftpd.sh ROOT [--plain] [--ipv6] [--tls12] [--listen ADDR] [--max-per-ip N]
#                               [--passive-ports LO-HI]
#
# Serves ROOT to anonymous logins (user "anonymous", any password) with full
# write access (upload, mkdir, rename, delete) everywhere below ROOT. ROOT
# itself stays read-only, because vsftpd refuses a writable chroot; the
# launcher makes ROOT/pub (if missing) for tests that write at the top.
# Everything already in ROOT is handed to the "ftp" system user, so make
# fixtures before starting.
# Makes a fresh self-signed certificate at start and offers explicit TLS
# (AUTH TLS) with TLS 1.2 and 1.3 and require_ssl_reuse=YES, so every TLS data
# connection must resume the control connection's session. --plain turns TLS
# off; --tls12 caps the server at TLS 1.2 (through an OpenSSL configuration
# file), to exercise TLS 1.2 session resumption. Binds 127.0.0.1 (or ::1 with --ipv6, or the IPv4
# address given with --listen, e.g. inside a network namespace) on a free port and prints
# "ready PORT" as its first stdout line; runs until killed (kill the process
# group: vsftpd runs as a child). --max-per-ip caps the connections one
# client address may hold (vsftpd answers the one too many with 421).
# --passive-ports keeps passive data connections to the given ports (for a
# relay that mirrors them).
set -euo pipefail
root=$(realpath "${1:?usage: vsftpd.sh ROOT [--plain] [--ipv6]}")
shift
tls=YES
addr=127.0.0.1
tls12=0
pasv_ports=""
per_ip=200
while [ $# -gt 0 ]; do
  case $1 in
    --plain) tls=NO ;;
    --ipv6) addr=::1 ;;
    --tls12) tls12=1 ;;
    --listen) addr=${2:?--listen needs an address}; shift ;;
    --passive-ports) pasv_ports=${2:?--passive-ports needs LO-HI}; shift ;;
    --max-per-ip) per_ip=${2:?--max-per-ip needs a number}; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

work=$(mktemp -d /tmp/vt-vsftpd-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 0' TERM INT

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=vintrel-test" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkdir -p /var/run/vsftpd/empty
mkdir -p "$root/pub"
chown root:root "$root"
chmod 755 "$root"
find "$root" -mindepth 1 -exec chown ftp:ftp {} +

port=$(/usr/bin/python3 -c "import socket,sys; s=socket.socket(socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET); s.bind((sys.argv[1],0)); print(s.getsockname()[1])" "$addr")

if [ "$addr" = "::1" ]; then listen="listen=NO
listen_ipv6=YES"; else listen="listen=YES
listen_address=$addr"; fi

cat > "$work/vsftpd.conf" <<CONF
$listen
listen_port=$port
background=NO
run_as_launching_user=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
anonymous_enable=YES
local_enable=NO
anon_root=$root
no_anon_password=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
anon_world_readable_only=NO
allow_writeable_chroot=YES
secure_chroot_dir=/var/run/vsftpd/empty
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
pasv_promiscuous=NO
port_promiscuous=NO
max_clients=200
max_per_ip=$per_ip
use_localtime=NO
xferlog_enable=NO
vsftpd_log_file=$work/vsftpd.log
dual_log_enable=NO
ftpd_banner=vsftpd test server ready.
idle_session_timeout=600
data_connection_timeout=120
ssl_enable=$tls
allow_anon_ssl=YES
force_local_logins_ssl=NO
force_local_data_ssl=NO
force_anon_logins_ssl=NO
force_anon_data_ssl=NO
require_ssl_reuse=YES
ssl_sslv2=NO
ssl_sslv3=NO
ssl_tlsv1=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
CONF
if [ -n "$pasv_ports" ]; then
  printf 'pasv_min_port=%s\npasv_max_port=%s\n' "${pasv_ports%-*}" "${pasv_ports#*-}" >> "$work/vsftpd.conf"
fi

if [ "$tls12" = 1 ]; then
  cat > "$work/openssl.cnf" <<CNF
openssl_conf = init
[init]
ssl_conf = ssl_sect
[ssl_sect]
system_default = tls_sect
[tls_sect]
MaxProtocol = TLSv1.2
CNF
  export OPENSSL_CONF="$work/openssl.cnf"
fi

# vsftpd writes its start-up errors ("500 OOPS: ...") to file descriptor 0.
/usr/sbin/vsftpd "$work/vsftpd.conf" 0>&2 &
for _ in $(seq 1 100); do
  if /usr/bin/python3 -c "import socket,sys; socket.create_connection((sys.argv[1], int(sys.argv[2])), 0.2).close()" "$addr" "$port" 2>/dev/null; then
    echo "ready $port"
    wait
    exit 0
  fi
  kill -0 $! 2>/dev/null || { echo "vsftpd exited" >&2; cat "$work/vsftpd.log" >&2 2>/dev/null; exit 1; }
  sleep 0.1
done
echo "vsftpd did not start listening" >&2
exit 1
