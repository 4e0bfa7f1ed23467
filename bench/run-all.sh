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
#   IDLE=0          leaves out the idle benchmark (about eight minutes:
#                   the focused figure is a share of a core over 60 s)
#   IDLE_ROUNDS     rounds of the idle benchmark (default 3)
#   BUSY=1          busy-core mode: `stress-ng --cpu 1` keeps one core busy
#                   for the whole run (started here, stopped however the run
#                   ends), and the table holds every ratio to the busy goal,
#                   no worse than 1.0 of its reference; the idle rows keep
#                   their goals. A desktop with a game or a build beside the
#                   launcher should not make it slower than the tools.
#   UNPACK_WORK     where the unpack archives are generated and kept
#                   (default /tmp/razoriv-unpack-bench)
#
# The table, with the goals on a quiet machine:
#   download_update, 1 GiB          / curl -o f && openssl dgst -sha256 f  <= 0.5
#   download_with_progress, 1 GiB   / curl -s -o /dev/null <= 1.3, / curl -s -o file <= 1.0
#   cache unpack, deflate, 15,000 files / bsdtar -xf                       <= 0.45
#   cache unpack, mixed (stored, deflate, zstd) / bsdtar -xf               <= 0.6
#   first install: client 64 MiB + cache 1 GiB, verified and unpacked
#     (download_update, download_cache) / curl, sha256sum, curl, bsdtar    <= 0.8
#   start-up to load-finished       / a minimal WebKitGTK program          <= 1.05
#   idle, focused, 60 s             share of a core, software drawing      <= 3 %
#   idle, unfocused                 / a minimal WebKitGTK window           <= 1.1
#   peak memory of download_update  whatever the archive's size            <= 64 MiB
#   peak memory of download_with_progress (holds the body by design)       <= body + 64 MiB
#
# Needs nginx (serves the downloads on 127.0.0.1 only), curl, openssl,
# bsdtar, zstd, bc, Xvfb (when DISPLAY is not set), xdotool and x11-utils
# (the idle benchmark), and stress-ng for BUSY=1. On Debian:
#   apt install nginx-light curl openssl libarchive-tools zstd bc xvfb xdotool x11-utils stress-ng
# Takes about fifteen minutes on a quiet two-core machine, eight of them
# idle; the first run also generates the cache archives (a few minutes,
# kept in UNPACK_WORK). Run it on a quiet machine: every figure is a ratio
# to a reference program run in the same rounds, but a busy machine still
# bends them (BUSY=1 bends them on purpose, by one core).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
base=${2:-}
rounds=${ROUNDS:-5}
started=$(date +%s)
busy=${BUSY:-0}
results=$(mktemp "${TMPDIR:-/tmp}/razoriv-bench-results-XXXXXX")
busy_pid=
finish() {
  if [ -n "$busy_pid" ]; then
    kill "$busy_pid" 2> /dev/null || true
    wait "$busy_pid" 2> /dev/null || true
  fi
  rm -f "$results"
}
trap finish EXIT
# A signal ends the run through the EXIT trap, so the busy core is freed.
trap 'exit 130' INT
trap 'exit 143' TERM HUP
export BENCH_RESULTS=$results

load() { cut -d' ' -f1-3 /proc/loadavg; }
if [ "$busy" = 1 ]; then
  command -v stress-ng > /dev/null || { echo "BUSY=1 needs stress-ng (Debian package stress-ng)" >&2; exit 2; }
  # The time-out only matters if this script is killed outright and cannot
  # stop it.
  stress-ng --cpu 1 --timeout 3h --quiet &
  busy_pid=$!
  echo "mode: busy core (stress-ng --cpu 1, process $busy_pid, for the whole run)"
else
  echo "mode: normal (no load added; the goals are for a quiet machine)"
fi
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
echo "== first install: client 64 MiB and cache 1 GiB"
"$here/first_install_bench.sh" "$build" "$rounds" ${base:+"$base"}
echo "== start-up to the page's load-finished"
in_display python3 "$here/startup_bench.py" "$build" $((rounds * 2)) ${base:+"$base"}
if [ "${IDLE:-1}" != 0 ]; then
  echo "== idle processor time"
  # 60 s focused (its figure), 10 s unfocused (a ratio to the reference
  # over the same window), per program and round.
  in_display python3 "$here/idle_cpu_bench.py" "$build" 60 "${IDLE_ROUNDS:-3}" 10
fi

echo
echo "load average at end: $(load); took $(( $(date +%s) - started )) s"
python3 - "$results" "$rounds" "${base:+yes}" "$busy" <<'PY'
import sys
values = {}
for line in open(sys.argv[1]):
    key, value = line.split(maxsplit=1)
    values[key] = value.strip()
rounds, with_base, busy = sys.argv[2], sys.argv[3] == "yes", sys.argv[4] == "1"

def num(key):
    return float(values[key]) if key in values else None

rows = []
def ratio_row(figure, ours, reference, reference_name, goal, unit="s", base=None, extra_ok=True, note=""):
    if busy:
        # With a core taken, no figure may fall behind its reference.
        goal = 1.0
    o, r, b = num(ours), num(reference), num(base) if base else None
    if o is None or r is None:
        rows.append([figure, "-", "-", "-", f"<= {goal}", "not run", "", ""])
        return
    ratio = o / r
    met = ratio <= goal and extra_ok
    fmt = (lambda v: f"{v:.3f} s") if unit == "s" else (lambda v: f"{v:.0f} ms")
    rows.append([figure, fmt(o), f"{fmt(r)} {reference_name}", f"{ratio:.2f}", f"<= {goal}{note}",
                 "met" if met else "not met", fmt(b) if b is not None else "", f"{b / r:.2f}" if b is not None else ""])

# "N + x": over the size N of the body, for a command that holds the body
# in memory by design; otherwise the whole peak, whatever the size.
def memory_row(figure, key, base_key, over_body):
    o, b = num(key), num(base_key)
    if o is None:
        return
    shown = (lambda v: f"N + {v:.0f} MiB") if over_body else (lambda v: f"{v:.0f} MiB")
    rows.append([figure, shown(o), "", "", "<= N + 64 MiB" if over_body else "<= 64 MiB",
                 "met" if o <= 64 else "not met", shown(b) if b is not None else "", ""])

ratio_row("download_update 1 GiB", "update.ours", "update.pipeline", "curl -o f && openssl dgst", 0.5,
          base="update.base")
ratio_row("download_with_progress 1 GiB", "download.ours", "download.curl_null", "curl -s -o /dev/null", 1.3,
          base="download.base")
ratio_row("download_with_progress 1 GiB", "download.ours", "download.curl_file", "curl -s -o file", 1.0,
          base="download.base")
memory_row("peak memory, download_with_progress", "download.ours_peak_over_mib", "download.base_peak_over_mib", True)
memory_row("peak memory, download_update", "update.ours_peak_mib", "update.base_peak_mib", False)
for kind, kind_name, goal in (("deflate", "deflate, 15,000 files", 0.45), ("mixed", "mixed (stored, deflate, zstd)", 0.6)):
    same = values.get(f"unpack.{kind}.same") == "yes"
    ratio_row(f"cache unpack, {kind_name}", f"unpack.{kind}.ours", f"unpack.{kind}.bsdtar", "bsdtar -xf", goal,
              base=f"unpack.{kind}.base", extra_ok=same,
              note=", same files" + ("" if same else " (NOT the same)"))
same = values.get("install.same") == "yes"
ratio_row("first install, client 64 MiB + cache 1 GiB", "install.ours", "install.reference",
          "curl, sha256sum, curl, bsdtar", 0.8, base="install.base", extra_ok=same,
          note=", same files" + ("" if same else " (NOT the same)"))
ratio_row("start-up to load-finished", "startup.ours_ms", "startup.reference_ms", "minimal WebKitGTK", 1.05,
          unit="ms", base="startup.base_ms")
if "idle.unfocused_ratio" in values:
    s = num("idle.focused_share")
    rows.append([f"idle, focused, {values.get('idle.focused_seconds', '?')} s", f"{s:.1f} % of a core", "", "",
                 "<= 3 %", "met" if s <= 3 else "not met", "", ""])
    r = num("idle.unfocused_ratio")
    rows.append(["idle, unfocused", f"{num('idle.unfocused_ours'):.2f} s CPU", f"{num('idle.unfocused_reference'):.2f} s minimal WebKitGTK",
                 f"{r:.2f}", "<= 1.1", "met" if r <= 1.10 else "not met", "", ""])

header = ["figure", "ours", "reference", "ratio", "goal", "", "base", "base ratio"]
if not with_base:
    header, rows = header[:6], [r[:6] for r in rows]
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
print("mode: busy core (stress-ng --cpu 1 beside the run), every ratio <= 1.0 of its reference, the idle rows as always"
      if busy else "mode: normal, the goals for a quiet machine")
print(f"medians of {rounds} rounds (start-up: {int(rounds) * 2})")
for r in [header] + rows:
    print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
PY
