#!/bin/bash
# download_update of a 1 GiB client archive from nginx on 127.0.0.1, against
# the shell pipeline that does the same work:
#   curl -s -o client.jar URL && openssl dgst -sha256 client.jar
#
#   bench/client_update_bench.sh [BUILD_DIR] [ROUNDS]
#
# Runs the real command through razoriv-cli (remote configuration request,
# download with progress events, "client.jar" written, SHA-256 compared,
# local manifest written) and reports median wall times, their ratio and the
# command's peak resident memory. Starts its own nginx with a configuration
# in a temporary directory and stops it again; the system's nginx service is
# never touched.
set -euo pipefail
. "$(dirname "$0")/local_nginx.sh"

build_dir=${1:-build}
rounds=${2:-5}
cli=$build_dir/razoriv-cli
[ -x "$cli" ] || { echo "build $cli first (ninja -C $build_dir razoriv-cli)" >&2; exit 2; }

make_bench_workdir client-update-bench

mkdir -p "$work/www/download/standalone" "$work/tmp" "$work/home" "$work/curl"
archive=$work/www/download/standalone/9.9
{ printf 'PK\003\004'; head -c $(((1 << 30) - 4)) /dev/urandom; } > "$archive"
size=$(stat -c %s "$archive")
hash=$(openssl dgst -sha256 -r "$archive" | cut -d' ' -f1)

start_local_nginx "$work" download/standalone/9.9
port=$nginx_port
url=http://127.0.0.1:$port/download/standalone/9.9
cat "$archive" > /dev/null  # the page cache holds the file for every contender

printf '{"site_base_url": "http://127.0.0.1:%s"}' "$port" > "$work/settings.json"
args=$(printf '{"updateInfo": {"updateAvailable": true, "version": "9.9", "file": {"os": "standalone", "version": "9.9", "size": %s, "hash": "%s"}}}' "$size" "$hash")

now() { date +%s.%N; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
ours=() peaks=() pipeline=()
for _ in $(seq "$rounds"); do
  rm -f "$work/curl/client.jar"
  t0=$(now)
  (cd "$work/curl" && curl -s -o client.jar "$url" && openssl dgst -sha256 client.jar > /dev/null)
  t1=$(now)
  pipeline+=("$(echo "$t1 - $t0" | bc -l)")
  rm -f "$work/curl/client.jar"

  rm -rf "$work/home/.local"
  HOME=$work/home XDG_DATA_HOME= /usr/bin/time -f '%e %M' -o "$work/peak" \
    "$cli" --settings "$work/settings.json" download_update "$args" > "$work/result" 2> /dev/null
  [ "$(cat "$work/result")" = null ] || { echo "download_update failed: $(cat "$work/result")" >&2; exit 1; }
  ours+=("$(cut -d' ' -f1 "$work/peak")")
  peaks+=("$(cut -d' ' -f2 "$work/peak")")
done
cmp -s "$archive" "$work/home/.local/share/ZazivevAdizeroz/client.jar" || { echo "client.jar differs" >&2; exit 1; }

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$size" "${ours[*]}" "${pipeline[*]}" "${peaks[*]}" "$load_before" "$load_after" <<'PY'
import statistics, sys
size = int(sys.argv[1])
ours, pipeline, peaks = ([float(x) for x in a.split()] for a in sys.argv[2:5])
m = statistics.median
print(f"rounds: {len(ours)}; archive {size} bytes; load average before {sys.argv[5]}, after {sys.argv[6]}")
print(f"razoriv-cli download_update      median {m(ours):.2f} s   (all: {', '.join(f'{x:.2f}' for x in ours)})")
print(f"curl -o client.jar && openssl    median {m(pipeline):.2f} s   (all: {', '.join(f'{x:.2f}' for x in pipeline)})")
print(f"ratio ours / pipeline: {m(ours) / m(pipeline):.2f}   (goal <= 1.0)")
peak_mib = max(peaks) / 1024
print(f"peak resident memory: {peak_mib:.0f} MiB = archive + {peak_mib - size / 2**20:.0f} MiB   (goal <= archive + 64 MiB)")
PY
