#!/bin/bash
# Every benchmark in one go, for packagers and developers who want to check
# a build: builds what the benchmarks need in BUILD_DIR, runs them, and
# prints one table of each figure against its goal.
#
#   bench/run-all.sh [BUILD_DIR] [BASE_BUILD_DIR]
#
#   BUILD_DIR       a configured build directory of this checkout (default
#                   build; configured with the tests, which the benchmarks
#                   are built with)
#   BASE_BUILD_DIR  a second build, say of the main branch, run in the same
#                   rounds beside BUILD_DIR's programs: its figures come in
#                   the table's last columns
#   ROUNDS          rounds of each benchmark, the median counts (default 5;
#                   the start-up benchmark runs twice as many, it is short)
#   IDLE=0          leaves out the idle benchmark (about two minutes)
#   UNPACK_WORK     where the unpack archives are generated and kept
#                   (default /tmp/razoriv-unpack-bench)
#
# Needs nginx (serves the downloads on 127.0.0.1 only), curl, openssl,
# bsdtar, zstd, bc, Xvfb (when DISPLAY is not set), xdotool and x11-utils
# (the idle benchmark). On Debian:
#   apt install nginx-light curl openssl libarchive-tools zstd bc xvfb xdotool x11-utils
# Takes about six minutes on a quiet two-core machine with a second build
# (fourteen on a busy one); the first run also generates the unpack
# archives (half a minute). Run it on a quiet machine: every figure
# is a ratio to a reference program run in the same rounds, but a busy
# machine still bends them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
base=${2:-}
rounds=${ROUNDS:-5}
started=$(date +%s)
results=$(mktemp "${TMPDIR:-/tmp}/razoriv-bench-results-XXXXXX")
trap 'rm -f "$results"' EXIT
export BENCH_RESULTS=$results

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "load average at start: $(load); $(nproc) processors"

targets=(razoriv-cli download_bench unpack_bench startup_reference startup_launcher idle_launcher)
for dir in "$build" ${base:+"$base"}; do
  echo "== building the benchmark programs in $dir"
  cmake --build "$dir" --parallel 2 --target "${targets[@]}" > /dev/null
done

in_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; fi
}

echo "== download_with_progress, 1 GiB"
"$here/download_bench.sh" "$build" "$rounds" ${base:+"$base"}
echo "== download_update, 1 GiB"
"$here/client_update_bench.sh" "$build" "$rounds" ${base:+"$base"}
echo "== cache unpack, 15,000 files"
"$here/unpack_bench.sh" "$build" "$rounds" ${base:+"$base"}
echo "== start-up to the page's load-finished"
in_display python3 "$here/startup_bench.py" "$build" $((rounds * 2)) ${base:+"$base"}
if [ "${IDLE:-1}" != 0 ]; then
  echo "== idle processor time"
  in_display python3 "$here/idle_cpu_bench.py" "$build" 5 3
fi

echo
echo "load average at end: $(load); took $(( $(date +%s) - started )) s"
python3 - "$results" "$rounds" "${base:+yes}" <<'PY'
import sys
values = {}
for line in open(sys.argv[1]):
    key, value = line.split(maxsplit=1)
    values[key] = value.strip()
rounds, with_base = sys.argv[2], sys.argv[3] == "yes"

def num(key):
    return float(values[key]) if key in values else None

rows = []
def ratio_row(figure, ours, reference, reference_name, goal, unit="s", base=None, extra_ok=True, note=""):
    o, r, b = num(ours), num(reference), num(base) if base else None
    if o is None or r is None:
        rows.append([figure, "-", "-", "-", f"<= {goal}", "not run", "", ""])
        return
    ratio = o / r
    met = ratio <= goal and extra_ok
    fmt = (lambda v: f"{v:.3f} s") if unit == "s" else (lambda v: f"{v:.0f} ms")
    rows.append([figure, fmt(o), f"{fmt(r)} {reference_name}", f"{ratio:.2f}", f"<= {goal}{note}",
                 "met" if met else "not met", fmt(b) if b is not None else "", f"{b / r:.2f}" if b is not None else ""])

# Over the body's size N, or (over_body False) the whole process's.
def memory_row(figure, key, base_key, over_body=True):
    o, b = num(key), num(base_key)
    if o is None:
        return
    shown = (lambda v: f"N + {v:.0f} MiB") if over_body else (lambda v: f"{v:.0f} MiB")
    rows.append([figure, shown(o), "", "", "<= N + 64 MiB" if over_body else "<= 64 MiB", "met" if o <= 64 else "not met",
                 shown(b) if b is not None else "", ""])

ratio_row("download_update 1 GiB", "update.ours", "update.pipeline", "curl -o f && openssl dgst", 0.5,
          base="update.base")
ratio_row("download_with_progress 1 GiB", "download.ours", "download.curl_null", "curl -s -o /dev/null", 1.3,
          base="download.base")
ratio_row("download_with_progress 1 GiB", "download.ours", "download.curl_file", "curl -s -o file", 1.0,
          base="download.base")
memory_row("peak memory, download_with_progress", "download.ours_peak_over_mib", "download.base_peak_over_mib")
memory_row("peak memory, download_update", "update.ours_peak_mib", "update.base_peak_mib", over_body=False)
for kind in ("deflate", "mixed"):
    same = values.get(f"unpack.{kind}.same") == "yes"
    ratio_row(f"cache unpack, {kind}", f"unpack.{kind}.ours", f"unpack.{kind}.bsdtar", "bsdtar -xf", 0.6,
              base=f"unpack.{kind}.base", extra_ok=same,
              note=", same files" + ("" if same else " (NOT the same)"))
ratio_row("start-up to load-finished", "startup.ours_ms", "startup.reference_ms", "minimal WebKitGTK", 1.2,
          unit="ms", base="startup.base_ms")
if "idle.unfocused_ratio" in values:
    r = num("idle.unfocused_ratio")
    rows.append(["idle, unfocused", f"{num('idle.unfocused_ours'):.2f} s CPU", f"{num('idle.unfocused_reference'):.2f} s minimal WebKitGTK",
                 f"{r:.2f}", "<= 1.10", "met" if r <= 1.10 else "not met", "", ""])
    s = num("idle.focused_share")
    rows.append(["idle, focused", f"{s:.1f} % of a core", "", "", "<= 5 %", "met" if s <= 5 else "not met", "", ""])

header = ["figure", "ours", "reference", "ratio", "goal", "", "base", "base ratio"]
if not with_base:
    header, rows = header[:6], [r[:6] for r in rows]
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
print(f"medians of {rounds} rounds (start-up: {int(rounds) * 2})")
for r in [header] + rows:
    print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
PY
