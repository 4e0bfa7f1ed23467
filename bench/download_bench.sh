#!/bin/bash
# Download engine against curl, from nginx on 127.0.0.1 serving a 1 GiB body
# with Content-Length.
#
#   bench/download_bench.sh [BUILD_DIR] [ROUNDS] [BASE_BUILD_DIR]
#
# Reports the median wall time of `download_bench` (download_with_progress
# into memory), of `curl -s -o body.bin` and of `curl -s -o /dev/null`, the
# ratios, and the engine's peak resident memory. A second build directory
# (say, of the main branch) runs its engine in the same rounds, beside ours.
# Starts its own nginx with a configuration in a temporary directory and
# stops it again; the system's nginx service is never touched.
#
# With BENCH_RESULTS=FILE the figures are also appended to FILE as
# "key value" lines (bench/run-all.sh reads them).
set -euo pipefail
. "$(dirname "$0")/local_nginx.sh"
. "$(dirname "$0")/turned_order.sh"

build_dir=${1:-build}
rounds=${2:-5}
base_dir=${3:-}
bench=$build_dir/bench/download_bench
base_bench=${base_dir:+$base_dir/bench/download_bench}
for program in "$bench" ${base_bench:+"$base_bench"}; do
  [ -x "$program" ] || { echo "build $program first (ninja -C ${program%/bench/*} download_bench)" >&2; exit 2; }
done

make_bench_workdir download-bench

mkdir -p "$work/www" "$work/tmp"
head -c $((1 << 30)) /dev/urandom > "$work/www/body.bin"
start_local_nginx "$work" body.bin
port=$nginx_port
url=http://127.0.0.1:$port/body.bin
cat "$work/www/body.bin" > /dev/null  # the page cache holds the file for every contender

now() { date +%s.%N; }
timed() { local t0 t1; t0=$(now); "$@" > /dev/null; t1=$(now); echo "$t1 - $t0" | bc -l; }

# One download by an engine: its own time for the download, the whole
# process's wall time and its peak resident memory, as "seconds wall kib".
engine_round() {
  /usr/bin/time -f '%e %M' -o "$work/peak" "$1" "$url" > "$work/report"
  echo "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["seconds"])' "$work/report") $(cat "$work/peak")"
}

# Each round runs the contenders in a turned order, every other round
# backwards: on a virtual machine whose host takes back freed memory, the
# one that runs right after another freed a gigabyte gets that memory
# cheaply, so no contender should always follow the same one.
contenders=(curl_file curl_null ours ${base_bench:+base})
run_contender() {
  case $1 in
    curl_file) rm -f "$work/body.bin"; curl_file+=("$(timed curl -s -o "$work/body.bin" "$url")"); rm -f "$work/body.bin" ;;
    curl_null) curl_null+=("$(timed curl -s -o /dev/null "$url")") ;;
    ours) engine+=("$(engine_round "$bench")"); cp "$work/report" "$work/report.ours" ;;
    base) base+=("$(engine_round "$base_bench")") ;;
  esac
}

engine=() base=() curl_file=() curl_null=()
run_rounds "$rounds" "${contenders[@]}"

joined() { local IFS=,; echo "$*"; }
python3 - "$work/report.ours" "$(joined "${engine[@]}")" "$(joined "${base[@]}")" "${curl_file[*]}" "${curl_null[*]}" \
  "$load_before" "$load_after" "${BENCH_RESULTS:-}" <<'PY'
import json, statistics, sys
report = json.load(open(sys.argv[1]))
def runs(text):
    return [[float(x) for x in r.split()] for r in text.split(",") if r]
engine, base = runs(sys.argv[2]), runs(sys.argv[3])
curl_file, curl_null = ([float(x) for x in a.split()] for a in sys.argv[4:6])
results = sys.argv[8]
m = statistics.median
body_mib = report['bytes'] / 2**20
out = []
def record(key, value):
    out.append(f"{key} {value}")
def show(name, rows, key):
    seconds = [r[0] for r in rows]
    peak_over = max(r[2] for r in rows) / 1024 - body_mib
    print(f"{name:26s}median {m(seconds):.3f} s   (all: {', '.join(f'{x:.3f}' for x in seconds)}); "
          f"whole process {m(r[1] for r in rows):.3f} s; peak memory body + {peak_over:.0f} MiB")
    record(f"download.{key}", f"{m(seconds):.4f}")
    record(f"download.{key}_peak_over_mib", f"{peak_over:.1f}")
    return m(seconds)
print(f"rounds: {len(engine)}; body {report['bytes']} bytes; events per download {report['events']}; "
      f"load average before {sys.argv[6]}, after {sys.argv[7]}")
ours = show("download_with_progress", engine, "ours")
base_median = show("  base build", base, "base") if base else None
print(f"curl -s -o body.bin       median {m(curl_file):.3f} s   (all: {', '.join(f'{x:.3f}' for x in curl_file)})")
print(f"curl -s -o /dev/null      median {m(curl_null):.3f} s   (all: {', '.join(f'{x:.3f}' for x in curl_null)})")
for label, value in (("ours", ours), ("base", base_median)):
    if value is None:
        continue
    print(f"ratio {label} / curl to /dev/null: {value / m(curl_null):.2f} (goal <= 1.3); "
          f"/ curl to file: {value / m(curl_file):.2f}")
record("download.curl_file", f"{m(curl_file):.4f}")
record("download.curl_null", f"{m(curl_null):.4f}")
record("download.events", report['events'])
print(f"last event: {json.dumps(report['last'])}")
if results:
    with open(results, "a") as f:
        f.write("\n".join(out) + "\n")
PY
