#!/bin/bash
# download_update of a 1 GiB client archive from nginx on 127.0.0.1, against
# the shell pipeline that does the same work:
#   curl -s -o client.jar URL && openssl dgst -sha256 client.jar
#
#   bench/client_update_bench.sh [BUILD_DIR] [ROUNDS] [BASE_BUILD_DIR]
#
# Runs the real command through razoriv-cli (remote configuration request,
# download with progress events, "client.jar" written, SHA-256 compared,
# local manifest written) and reports median wall times, their ratio and the
# command's peak resident memory (the whole process's, as the archive is
# never whole in memory). A second build directory (say, of the main
# branch) runs its razoriv-cli in the same rounds, beside ours. Starts its
# own nginx with a configuration in a temporary directory and stops it
# again; the system's nginx service is never touched.
#
# With BENCH_RESULTS=FILE the figures are also appended to FILE as
# "key value" lines (bench/run-all.sh reads them).
set -euo pipefail
. "$(dirname "$0")/local_nginx.sh"
. "$(dirname "$0")/turned_order.sh"
. "$(dirname "$0")/razoriv_cli.sh"

build_dir=${1:-build}
rounds=${2:-5}
base_dir=${3:-}
find_razoriv_cli "$build_dir" "$base_dir"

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

# One download_update by a razoriv-cli into a fresh data directory, as
# "seconds kib"; in the last round the file is compared with the archive.
update_round() {
  rm -rf "$work/home/.local"
  HOME=$work/home XDG_DATA_HOME= /usr/bin/time -f '%e %M' -o "$work/peak" \
    "$1" --settings "$work/settings.json" download_update "$args" > "$work/result" 2> /dev/null
  [ "$(cat "$work/result")" = null ] || { echo "download_update failed: $(cat "$work/result")" >&2; exit 1; }
  if [ "$2" = "$rounds" ]; then
    cmp -s "$archive" "$work/home/.local/share/ZazivevAdizeroz/client.jar" || { echo "client.jar differs" >&2; exit 1; }
  fi
  cat "$work/peak"
}

# Each round runs the contenders in a turned order, every other round
# backwards: on a virtual machine whose host takes back freed memory, the
# one that runs right after another freed a gigabyte gets that memory
# cheaply, so no contender should always follow the same one.
contenders=(pipeline ours ${base_cli:+base})
run_contender() {
  local t0 t1
  case $1 in
    pipeline)
      rm -f "$work/curl/client.jar"
      t0=$(now)
      (cd "$work/curl" && curl -s -o client.jar "$url" && openssl dgst -sha256 client.jar > /dev/null)
      t1=$(now)
      pipeline+=("$(echo "$t1 - $t0" | bc -l)")
      rm -f "$work/curl/client.jar" ;;
    ours) ours+=("$(update_round "$cli" "$2")") ;;
    base) base+=("$(update_round "$base_cli" "$2")") ;;
  esac
}

ours=() base=() pipeline=()
run_rounds "$rounds" "${contenders[@]}"

joined() { local IFS=,; echo "$*"; }
python3 - "$size" "$(joined "${ours[@]}")" "$(joined "${base[@]}")" "${pipeline[*]}" "$load_before" "$load_after" \
  "${BENCH_RESULTS:-}" <<'PY'
import statistics, sys
size = int(sys.argv[1])
def runs(text):
    return [[float(x) for x in r.split()] for r in text.split(",") if r]
ours, base = runs(sys.argv[2]), runs(sys.argv[3])
pipeline = [float(x) for x in sys.argv[4].split()]
results = sys.argv[7]
m = statistics.median
out = []
print(f"rounds: {len(ours)}; archive {size} bytes; load average before {sys.argv[5]}, after {sys.argv[6]}")
print(f"curl -o client.jar && openssl    median {m(pipeline):.2f} s   (all: {', '.join(f'{x:.2f}' for x in pipeline)})")
out.append(f"update.pipeline {m(pipeline):.4f}")
for label, rows in (("ours", ours), ("base", base)):
    if not rows:
        continue
    seconds = [r[0] for r in rows]
    # The archive goes straight to its file: the whole process's peak,
    # whatever the archive's size.
    peak = max(r[1] for r in rows) / 1024
    name = "razoriv-cli download_update" if label == "ours" else "  base build"
    print(f"{name:33s}median {m(seconds):.2f} s   (all: {', '.join(f'{x:.2f}' for x in seconds)}); "
          f"ratio {m(seconds) / m(pipeline):.2f} (goal <= 0.5); peak memory {peak:.0f} MiB (goal <= 64 MiB)")
    out.append(f"update.{label} {m(seconds):.4f}")
    out.append(f"update.{label}_peak_mib {peak:.1f}")
if results:
    with open(results, "a") as f:
        f.write("\n".join(out) + "\n")
PY
