#!/usr/bin/env bash
# Our FTP client side by side with curl and lftp on the same loopback server
# (plain FTP, anonymous): listing a 100,000-entry folder, and downloading and
# uploading a 1 GiB file. Prints each time and our ratio to the faster peer
# (peer time / our time: above 1 means we are faster).
#
#   bench/ftp/compare.sh BUILD_DIR [SIZE_MIB] [ENTRIES] [vsftpd|pyftpdlib] [ROUNDS]
#
# SIZE_MIB 0 skips the transfers. Each listing is run ROUNDS times (default
# 3), the clients taking turns, and the best time of each is shown: the
# machine is shared, and the best run is the one least disturbed.
#
# What the listing peers do differ, and the times show it:
#   curl --list-only  NLST: names only, so the server reads the folder and
#                     never looks at a file;
#   curl (full)       LIST, the command we must use: the server stats every
#                     entry and formats a line for it;
#   lftp cls -l       LIST, and then one MDTM per entry for exact times;
#   ours              LIST, parsed, sorted, and written as the JSON the page
#                     receives (the split is shown: listing, then JSON).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: compare.sh BUILD_DIR [SIZE_MIB] [ENTRIES] [vsftpd|pyftpdlib] [ROUNDS]}")
mib=${2:-1024}
entries=${3:-100000}
server_kind=${4:-vsftpd}
rounds=${5:-3}
client="$build/ftp_client_bench"
[ -x "$client" ] || { echo "$client not built (configure with -DVT_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d /tmp/vt-ftp-bench-XXXXXX)
root="$work/root"
mkdir -p "$root/pub/many"
echo "making $entries files and a $mib MiB file..."
(cd "$root/pub/many" && seq -f "entry_%06g.txt" 1 "$entries" | xargs touch)
if [ "$mib" -gt 0 ]; then
  head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/big.bin"
  cp "$work/big.bin" "$root/pub/big.bin"
fi

case $server_kind in
  vsftpd) setsid "$here/../../tests/servers/ftp/vsftpd.sh" "$root" --plain > "$work/server.out" 2>"$work/server.err" & ;;
  pyftpdlib) setsid /usr/bin/python3 "$here/../../tests/servers/ftp/pyftpd.py" --root "$root" --anonymous \
               > "$work/server.out" 2>"$work/server.err" & ;;
  *) echo "unknown server $server_kind" >&2; exit 2 ;;
esac
server=$!
trap 'kill -- -$server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 1200); do grep -q ready "$work/server.out" 2>/dev/null && break; sleep 0.1; done
[ -n "$(awk '/ready/{print $2}' "$work/server.out")" ] || { echo "server did not start"; cat "$work/server.err"; exit 1; }
port=$(awk '/ready/{print $2}' "$work/server.out")
url="ftp://127.0.0.1:$port"

t() { local s; s=$(date +%s.%N); "$@" > /dev/null; echo "$(date +%s.%N) - $s" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }
min() { echo "if ($1 < $2) $1 else $2" | bc; }

echo "== listing of $entries entries on $server_kind, best of $rounds (load: $(cut -d' ' -f1-3 /proc/loadavg))"
ours=999 ours_list=999 ours_json=999 ours_record=999 nlst=999 full=999 lftp_t=999
for _ in $(seq 1 "$rounds"); do
  read -r total _ count list json record < <("$client" list 127.0.0.1 "$port" "" "" /pub/many)
  [ "$count" = "$entries" ] || echo "OURS LISTED $count ENTRIES"
  ours=$(min "$ours" "$total"); ours_list=$(min "$ours_list" "$list"); ours_json=$(min "$ours_json" "$json")
  ours_record=$(min "$ours_record" "$record")
  nlst=$(min "$nlst" "$(t curl -s --list-only "$url/pub/many/")")
  full=$(min "$full" "$(t curl -s "$url/pub/many/")")
  lftp_t=$(min "$lftp_t" "$(t lftp -c "open -u anonymous,x -p $port 127.0.0.1; cls -l /pub/many")")
done
best=$(min "$nlst" "$lftp_t")
echo "ours ${ours}s (listing ${ours_list}s + JSON ${ours_json}s, of which the record ${ours_record}s)  curl --list-only ${nlst}s  lftp cls -l ${lftp_t}s"
echo "ratio vs faster peer $(ratio "$best" "$ours")  (listing alone $(ratio "$best" "$ours_list"))"
echo "curl with a full LIST ${full}s: ratio $(ratio "$full" "$ours")  (listing alone $(ratio "$full" "$ours_list"))"

[ "$mib" -gt 0 ] || exit 0

echo "== download of $mib MiB"
read -r ours rss _ < <("$client" get 127.0.0.1 "$port" "" "" /pub/big.bin "$work/down.bin")
cmp -s "$work/big.bin" "$work/down.bin" || echo "DOWNLOAD DIFFERS"
curl_t=$(t curl -s -o "$work/curl.bin" "$url/pub/big.bin")
echo "ours ${ours}s (peak RSS ${rss} KiB)  curl ${curl_t}s  throughput ratio $(ratio "$curl_t" "$ours")"

echo "== upload of $mib MiB"
read -r ours rss _ < <("$client" put 127.0.0.1 "$port" "" "" /pub/up.bin "$work/big.bin")
curl_t=$(t curl -s -T "$work/big.bin" "$url/pub/up2.bin")
cmp -s "$work/big.bin" "$root/pub/up.bin" || echo "UPLOAD DIFFERS"
echo "ours ${ours}s (peak RSS ${rss} KiB)  curl ${curl_t}s  throughput ratio $(ratio "$curl_t" "$ours")"
