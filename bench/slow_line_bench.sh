#!/bin/bash
# download_update of a client archive over a slow line that breaks: a
# server on 127.0.0.1 (bench/slow_line_server.py) sends at RATE bytes per
# second and resets every connection CUT seconds after accepting it, and
# honours Range and If-Range like a real server. With the defaults (64 MiB
# at 128 KiB/s, a cut every 60 s) the archive takes longer than the
# command's 300-second time-out even on an unbroken line, so it can only
# arrive in parts.
#
#   bench/slow_line_bench.sh [BUILD_DIR] [BASE_BUILD_DIR]
#
#   MIB=64 RATE=131072 CUT=60   the archive size, the line's bytes per
#                               second, the seconds between cuts
#
# Runs BUILD_DIR's razoriv-cli once and reports the time to a verified
# client (the command's answer null, "client.jar" equal to the archive) and
# the requests it took; a second build (say, of the main branch) then runs
# the same command against the same line, and its answer and time are
# reported beside. Takes the time the line needs: about nine minutes with
# the defaults, plus the second build's try.
set -euo pipefail

build_dir=${1:-build}
base_dir=${2:-}
mib=${MIB:-64}
rate=${RATE:-131072}
cut=${CUT:-60}
here=$(cd "$(dirname "$0")" && pwd)
for cli in "$build_dir/razoriv-cli" ${base_dir:+"$base_dir/razoriv-cli"}; do
  [ -x "$cli" ] || { echo "build $cli first (ninja -C $(dirname "$cli") razoriv-cli)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/slow-line-bench-XXXXXX")
server_pid=
stop() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop EXIT

mkdir -p "$work/www/download/standalone" "$work/home"
archive=$work/www/download/standalone/9.9
{ printf 'PK\003\004'; head -c $(((mib << 20) - 4)) /dev/urandom; } > "$archive"
size=$(stat -c %s "$archive")
hash=$(openssl dgst -sha256 -r "$archive" | cut -d' ' -f1)

python3 "$here/slow_line_server.py" "$work/www" "$rate" "$cut" "$work/port" 2> "$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { echo "the slow line server did not start" >&2; exit 1; }
port=$(cat "$work/port")

printf '{"site_base_url": "http://127.0.0.1:%s"}' "$port" > "$work/settings.json"
args=$(printf '{"updateInfo": {"updateAvailable": true, "version": "9.9", "file": {"os": "standalone", "version": "9.9", "size": %s, "hash": "%s"}}}' "$size" "$hash")

# One download_update into a fresh data directory: prints the seconds, the
# answer and whether client.jar is the archive.
update_once() {
  local cli=$1 t0 t1 verified=no
  rm -rf "$work/home/.local"
  : > "$work/server.log"
  t0=$(date +%s.%N)
  HOME=$work/home XDG_DATA_HOME= "$cli" --settings "$work/settings.json" download_update "$args" \
    > "$work/result" 2> /dev/null || true
  t1=$(date +%s.%N)
  if [ "$(cat "$work/result")" = null ] && cmp -s "$archive" "$work/home/.local/share/ZazivevAdizeroz/client.jar"; then
    verified=yes
  fi
  printf '%s: %.1f s, answer %s, client.jar verified: %s, archive requests: %s, cuts: %s\n' "$cli" \
    "$(echo "$t1 - $t0" | bc -l)" "$(head -c 300 "$work/result")" "$verified" \
    "$(grep -c 'GET /download/' "$work/server.log" || true)" "$(grep -c ' cut after ' "$work/server.log" || true)"
}

echo "archive $size bytes over $rate bytes/s, cut every $cut s; the line alone needs $((size / rate)) s"
update_once "$build_dir/razoriv-cli"
if [ -n "$base_dir" ]; then update_once "$base_dir/razoriv-cli"; fi
