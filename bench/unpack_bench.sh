#!/bin/sh
# Unpack benchmark for the game cache: the unpack phase of download_cache
# against `bsdtar -xf` and `unzip -o -q`, each into an empty folder, on two
# generated archives of about 400 MiB in 15,000 files (one all deflate, one
# mixed deflate/zstd/stored; unzip cannot read zstd, so it runs on the first
# only). Best of RUNS wall-clock times; ratio = ours / the faster tool.
# Goal: ratio <= 1.0, and peak memory <= archive + 64 MiB.
#
# Usage: bench/unpack_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  a build directory holding src/librazoriv_core.a (default: build)
#   WORK_DIR   where archives and output go (default: /tmp/razoriv-unpack-bench)
#   RUNS=n     repetitions per tool (default 3)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-/tmp/razoriv-unpack-bench}
runs=${RUNS:-3}

# Built directly against the core library, so the benchmark does not need
# the GTK shell or the page built.
program="$build/bench/unpack_bench_core"
mkdir -p "$build/bench"
# shellcheck disable=SC2046
g++ -std=c++23 -O2 -o "$program" "$here/unpack_bench.cpp" -I"$root/src/core" \
  "$build/src/librazoriv_core.a" $(pkg-config --libs libarchive minizip glib-2.0)

if [ ! -f "$work/deflate.zip" ] || [ ! -f "$work/mixed.zip" ]; then
  echo "generating archives in $work ..."
  python3 "$here/make_unpack_archives.py" "$work"
fi

fresh() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  sync
}

# Wall-clock seconds of one command, run in $work/out.
seconds() {
  start=$(date +%s.%N)
  (cd "$work/out" && "$@") >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

best() {
  sort -g | head -n 1
}

for name in deflate mixed; do
  archive="$work/$name.zip"
  # Same files as the reference tool writes.
  fresh
  "$program" "$archive" "$work/out" >/dev/null
  mv "$work/out" "$work/ours"
  fresh
  (cd "$work/out" && bsdtar -xf "$archive")
  if diff -r "$work/ours" "$work/out" >/dev/null; then same=yes; else same=NO; fi
  rm -rf "$work/ours"

  # Rounds interleave the programs, so a change in the machine's load
  # during the benchmark touches all of them alike.
  ours="" bsdtar_times="" unzip_times=""
  for _ in $(seq "$runs"); do
    fresh
    line=$("$program" "$archive" "$work/out")
    ours="$ours$(echo "$line" | sed 's/.*seconds=\([0-9.]*\).*/\1/')
"
    memory=$line
    fresh
    bsdtar_times="$bsdtar_times$(seconds bsdtar -xf "$archive")
"
    if [ "$name" = deflate ]; then
      fresh
      unzip_times="$unzip_times$(seconds unzip -o -q "$archive")
"
    fi
  done
  ours=$(printf '%s' "$ours" | best)
  bsdtar_best=$(printf '%s' "$bsdtar_times" | best)
  faster=$bsdtar_best
  unzip_best="-"
  if [ -n "$unzip_times" ]; then
    unzip_best=$(printf '%.3f' "$(printf '%s' "$unzip_times" | best)")
    faster=$(printf '%s\n%s\n' "$bsdtar_best" "$unzip_best" | best)
  fi
  ratio=$(echo "$ours / $faster" | bc -l)
  printf '%-8s ours %.3f s  bsdtar %.3f s  unzip %s s  ratio %.2f  same-files %s  %s\n' \
    "$name" "$ours" "$bsdtar_best" "$unzip_best" "$ratio" "$same" \
    "$(echo "$memory" | sed 's/seconds=[0-9.]* //')"
done
rm -rf "$work/out"
