#!/bin/bash
# Unpack benchmark for the game cache: the unpack phase of download_cache
# against `bsdtar -xf`, each into an empty folder, on two generated archives
# of about 400 MiB in 15,000 files (one all deflate, one mixed
# deflate/zstd/stored). Median of ROUNDS wall-clock times; ratio = ours /
# bsdtar. Goal: ratio <= 0.45 for deflate and <= 0.6 for mixed, the same
# files as bsdtar writes (diff -r), and peak memory <= archive + 64 MiB.
#
#   bench/unpack_bench.sh [BUILD_DIR] [ROUNDS] [BASE_BUILD_DIR]
#
#   BUILD_DIR       a build directory with bench/unpack_bench built
#                   (ninja -C BUILD_DIR unpack_bench; needs neither the GTK
#                   shell nor the page); default build
#   ROUNDS          default 5
#   BASE_BUILD_DIR  a second build (say, of the main branch) whose
#                   unpack_bench runs in the same rounds, beside ours
#   UNPACK_WORK     where archives and output go (default
#                   /tmp/razoriv-unpack-bench); the archives are generated
#                   once and kept there
#   BENCH_RESULTS   a file the figures are appended to as "key value" lines
#                   (bench/run-all.sh reads them)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/turned_order.sh"
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
base=${3:+$(cd "$3" && pwd)}
work=${UNPACK_WORK:-/tmp/razoriv-unpack-bench}

program=$build/bench/unpack_bench
base_program=${base:+$base/bench/unpack_bench}
for p in "$program" ${base_program:+"$base_program"}; do
  [ -x "$p" ] || { echo "build $p first (ninja -C ${p%/bench/*} unpack_bench)" >&2; exit 2; }
done

if [ ! -f "$work/deflate.zip" ] || [ ! -f "$work/mixed.zip" ]; then
  echo "generating archives in $work ..."
  python3 "$here/make_unpack_archives.py" "$work"
fi

# Every contender starts with an empty folder and no dirty pages of the
# one before it waiting to be written.
fresh() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  sync
}

now() { date +%s.%N; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
lines=()
for name in deflate mixed; do
  archive="$work/$name.zip"
  # Same files as the reference tool writes.
  fresh
  "$program" "$archive" "$work/out" > /dev/null
  mv "$work/out" "$work/ours"
  fresh
  (cd "$work/out" && bsdtar -xf "$archive")
  if diff -r "$work/ours" "$work/out" > /dev/null; then same=yes; else same=no; fi
  rm -rf "$work/ours"

  # Rounds interleave the programs, each round in a turned order and every
  # other round backwards, so a change in the machine's load during the
  # benchmark touches all of them alike and none always follows the same
  # one.
  ours="" base_times="" bsdtar_times="" memory=""
  contenders=(ours bsdtar ${base_program:+base})
  for round in $(seq "$rounds"); do
    for i in $(turned_order "$round" "${#contenders[@]}"); do
      fresh
      case ${contenders[$i]} in
        ours)
          line=$("$program" "$archive" "$work/out")
          ours="$ours ${line%% cpu=*}"
          memory=$line ;;
        base)
          line=$("$base_program" "$archive" "$work/out")
          base_times="$base_times ${line%% cpu=*}" ;;
        bsdtar)
          t0=$(now)
          (cd "$work/out" && bsdtar -xf "$archive")
          t1=$(now)
          bsdtar_times="$bsdtar_times $(echo "$t1 - $t0" | bc -l)" ;;
      esac
    done
  done
  lines+=("$name|$ours|$base_times|$bsdtar_times|$same|$memory")
done
rm -rf "$work/out"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$load_before" "$load_after" "${BENCH_RESULTS:-}" "${lines[@]}" <<'PY'
import re, statistics, sys
m = statistics.median
out = []
print(f"rounds: median of each; load average before {sys.argv[1]}, after {sys.argv[2]}")
for line in sys.argv[4:]:
    name, ours, base, bsdtar, same, memory = line.split("|")
    seconds = lambda text: [float(x.removeprefix("seconds=")) for x in text.split()]
    ours, base, bsdtar = seconds(ours), seconds(base), seconds(bsdtar)
    fields = dict(re.findall(r"(\w+)=([0-9.]+)", memory))
    peak_over = float(fields["peak_rss_mib"]) - float(fields["archive_mib"])
    goal = {"deflate": 0.45, "mixed": 0.6}[name]
    row = (f"{name:8s} ours {m(ours):.3f} s  bsdtar {m(bsdtar):.3f} s  ratio {m(ours) / m(bsdtar):.2f} (goal <= {goal})"
           f"  same files as bsdtar: {same}  peak memory archive + {peak_over:.0f} MiB")
    if base:
        row += f"  | base build {m(base):.3f} s, ratio {m(base) / m(bsdtar):.2f}"
    print(row)
    print(f"         all: ours {', '.join(f'{x:.3f}' for x in ours)}; bsdtar {', '.join(f'{x:.3f}' for x in bsdtar)}"
          + (f"; base {', '.join(f'{x:.3f}' for x in base)}" if base else ""))
    out += [f"unpack.{name}.ours {m(ours):.4f}", f"unpack.{name}.bsdtar {m(bsdtar):.4f}",
            f"unpack.{name}.same {same}", f"unpack.{name}.ours_peak_over_mib {peak_over:.1f}"]
    if base:
        out.append(f"unpack.{name}.base {m(base):.4f}")
if sys.argv[3]:
    with open(sys.argv[3], "a") as f:
        f.write("\n".join(out) + "\n")
PY
