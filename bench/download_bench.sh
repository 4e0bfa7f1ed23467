#!/bin/bash
# Download engine against curl, from nginx on 127.0.0.1 serving a 1 GiB body
# with Content-Length.
#
#   bench/download_bench.sh [BUILD_DIR] [ROUNDS]
#
# Reports the median wall time of `download_bench` (download_with_progress
# into memory), of `curl -s -o body.bin` and of `curl -s -o /dev/null`, the
# ratios, and the engine's peak resident memory. Starts its own nginx with a
# configuration in a temporary directory and stops it again; the system's
# nginx service is never touched.
set -euo pipefail
. "$(dirname "$0")/local_nginx.sh"

build_dir=${1:-build}
rounds=${2:-5}
bench=$build_dir/bench/download_bench
[ -x "$bench" ] || { echo "build $bench first (ninja -C $build_dir download_bench)" >&2; exit 2; }

make_bench_workdir download-bench

mkdir -p "$work/www" "$work/tmp"
head -c $((1 << 30)) /dev/urandom > "$work/www/body.bin"
start_local_nginx "$work" body.bin
port=$nginx_port
url=http://127.0.0.1:$port/body.bin
cat "$work/www/body.bin" > /dev/null  # the page cache holds the file for every contender

now() { date +%s.%N; }
timed() { local t0 t1; t0=$(now); "$@" > /dev/null; t1=$(now); echo "$t1 - $t0" | bc -l; }

engine=() engine_wall=() curl_file=() curl_null=() peaks=()
for _ in $(seq "$rounds"); do
  rm -f "$work/body.bin"
  curl_file+=("$(timed curl -s -o "$work/body.bin" "$url")")
  rm -f "$work/body.bin"
  curl_null+=("$(timed curl -s -o /dev/null "$url")")
  /usr/bin/time -f '%e %M' -o "$work/peak" "$bench" "$url" > "$work/report"
  engine_wall+=("$(cut -d' ' -f1 "$work/peak")")
  engine+=("$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["seconds"])' "$work/report")")
  peaks+=("$(cut -d' ' -f2 "$work/peak")")
done

python3 - "$work/report" "${engine[*]}" "${curl_file[*]}" "${curl_null[*]}" "${peaks[*]}" "${engine_wall[*]}" <<'PY'
import json, statistics, sys
report = json.load(open(sys.argv[1]))
engine, curl_file, curl_null, peaks, engine_wall = ([float(x) for x in a.split()] for a in sys.argv[2:7])
m = statistics.median
print(f"rounds: {len(engine)}; body {report['bytes']} bytes; events per download {report['events']}")
print(f"download_with_progress    median {m(engine):.3f} s   (all: {', '.join(f'{x:.3f}' for x in engine)})")
print(f"  whole process (start, download, unmap, exit) median {m(engine_wall):.3f} s")
print(f"curl -s -o body.bin       median {m(curl_file):.3f} s   (all: {', '.join(f'{x:.3f}' for x in curl_file)})")
print(f"curl -s -o /dev/null      median {m(curl_null):.3f} s   (all: {', '.join(f'{x:.3f}' for x in curl_null)})")
print(f"ratio engine / curl to file:      {m(engine) / m(curl_file):.2f}   (goal <= 1.0)")
print(f"ratio engine / curl to /dev/null: {m(engine) / m(curl_null):.2f}")
print(f"ratio engine process / curl to file: {m(engine_wall) / m(curl_file):.2f}")
body_mib = report['bytes'] / 2**20
peak_mib = max(peaks) / 1024
print(f"peak resident memory: {peak_mib:.0f} MiB = body + {peak_mib - body_mib:.0f} MiB   (goal <= body + 64 MiB)")
print(f"last event: {json.dumps(report['last'])}")
PY
