#!/usr/bin/env bash
# A build folder configured before the fonts were bundled moves to them when
# configured again, while a folder whose builder names the remote service
# keeps it. Usage: former_font_defaults_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1
scratch=$2
rm -rf "$scratch"
trap 'rm -rf "$scratch"' EXIT

configure() { cmake -S "$source_dir" -B "$scratch/$1" -G Ninja -DRAZORIV_BUILD_TESTS=OFF "${@:2}" >/dev/null; }
cached() { sed -n "s/^$2:STRING=//p" "$scratch/$1/CMakeCache.txt"; }
remote=(-DRAZORIV_FONT_STYLESHEET_SERVICE=https://fonts.googleapis.com
        -DRAZORIV_FONT_FILE_SERVICE=https://fonts.gstatic.com)

status=0
check() {  # folder, setting, expected value
  local got
  got=$(cached "$1" "$2")
  [[ $got == "$3" ]] || { echo "FAIL: $1: $2 is '$got', expected '$3'"; status=1; }
}

# Chosen by the builder in a new folder, and configured again: kept.
configure chosen "${remote[@]}"
configure chosen
check chosen RAZORIV_FONT_STYLESHEET_SERVICE https://fonts.googleapis.com
check chosen RAZORIV_FONT_FILE_SERVICE https://fonts.gstatic.com

# The same values in a folder from before (its cache has no revision entry):
# they were the defaults then, so they become today's.
configure former "${remote[@]}"
sed -i '/^RAZORIV_BUILD_SETTINGS_REVISION:/d' "$scratch/former/CMakeCache.txt"
configure former
check former RAZORIV_FONT_STYLESHEET_SERVICE razoriv://localhost
check former RAZORIV_FONT_FILE_SERVICE razoriv://localhost
exit $status
