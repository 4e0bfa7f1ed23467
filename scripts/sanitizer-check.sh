#!/usr/bin/env bash
# Builds the back end, razoriv-cli, the back-end tests and the fuzz targets
# with AddressSanitizer and UndefinedBehaviorSanitizer (clang, in
# build-sanitize/, no window and no page), runs the back-end tests and each
# fuzz target's corpus in the test session, then fuzzes each target for a
# bounded time, two at a time. Any sanitizer report, broken promise, leak or
# time-out fails the check; the input that caused it is kept in
# build-sanitize/fuzz-findings/ and its path printed.
# Usage: scripts/sanitizer-check.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build-sanitize

# std::expected from GCC's library needs clang 16 or later.
compiler=
for version in 19 18 17 16; do
  if command -v "clang++-$version" >/dev/null 2>&1; then
    compiler=$version
    break
  fi
done
if [[ -z $compiler ]]; then
  echo "clang 16 or later is needed: scripts/install-deps.sh --tests installs it" >&2
  exit 1
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Undefined behaviour stops the program where it happens; leaks are looked
# for at every exit, less the libraries' own (see the suppressions file).
asan_options=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export ASAN_OPTIONS=$asan_options
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/leak-suppressions.txt:print_suppressions=0
# Reports name functions only through a symbolizer, and the leak
# suppressions match function names: without one every library leak they
# cover is reported ("invalid path to external symbolizer"). The compiler's
# own comes first; any version reads clang 16's debug information.
symbolizer=
for candidate in "llvm-symbolizer-$compiler" "/usr/lib/llvm-$compiler/bin/llvm-symbolizer" llvm-symbolizer; do
  if command -v "$candidate" >/dev/null 2>&1; then
    symbolizer=$(command -v "$candidate")
    break
  fi
done
if [[ -z $symbolizer ]]; then
  echo "llvm-symbolizer is needed (Debian package llvm-$compiler): scripts/install-deps.sh --tests installs it" >&2
  exit 1
fi
export ASAN_SYMBOLIZER_PATH=$symbolizer

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="clang-$compiler" -DCMAKE_CXX_COMPILER="clang++-$compiler" "${launcher[@]}" \
  -DRAZORIV_BUILD_SHELL=OFF -DRAZORIV_FUZZERS=ON >/dev/null
targets=()
for source in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  targets+=("${name%_fuzz}")
done
cmake --build "$build" --parallel 2 --target core_tests "${targets[@]/%/_fuzz}"

status=0
echo "-- back-end tests and fuzz corpora under the sanitizers"
# GLib and libsecret are built without frame pointers: only the slower
# unwinding sees through them to the caller a leak suppression names.
ASAN_OPTIONS=$asan_options:fast_unwind_on_malloc=0 \
  scripts/with-test-session.sh ctest --test-dir "$build" --output-on-failure --parallel 2 || status=1

# New inputs a run finds stay in a scratch folder; the repository's corpus
# only grows by hand, with the inputs worth keeping.
scratch=$(mktemp -d /tmp/razoriv-fuzz-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
findings=$build/fuzz-findings
mkdir -p "$findings"

dictionary_of() {
  case $1 in
    stored_files | remote_config | manifest | news) echo tests/fuzz/json.dict ;;
    zip_unpack) echo tests/fuzz/zip.dict ;;
    download_address) echo tests/fuzz/address.dict ;;
    version_text) echo tests/fuzz/version_text.dict ;;
  esac
}

fuzz() {
  local name=$1
  local dictionary
  dictionary=$(dictionary_of "$name")
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/tmp" "$findings/$name"
  local code=0
  # TMPDIR: the unpacking target's scratch folders end up in ours.
  TMPDIR=$scratch/$name/tmp "$build/fuzz/${name}_fuzz" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$name/" ${dictionary:+-dict="$dictionary"} \
    "$scratch/$name/corpus" "tests/fuzz/corpus/$name" >"$scratch/$name/log" 2>&1 || code=$?
  echo "$code" >"$scratch/$name/status"
}

echo "-- fuzzing, ${seconds} s per target"
running=0
for name in "${targets[@]}"; do
  if ((running >= 2)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz "$name" &
  running=$((running + 1))
done
wait

for name in "${targets[@]}"; do
  log=$scratch/$name/log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  code=$(cat "$scratch/$name/status")
  if [[ $code -eq 0 ]] && grep -q '^Done [0-9]* runs' "$log"; then
    printf '%-18s %10s runs in %s s\n' "$name" "${runs:-?}" "$seconds"
  else
    status=1
    printf '%-18s FAILED (exit %s) after %s runs\n' "$name" "$code" "${runs:-?}"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|broken promise|.*runtime error)' "$log" | head -n 5 || true
    grep -E 'Test unit written to|ALARM|out-of-memory' "$log" || true
    tail -n 40 "$log" | sed 's/^/    /'
  fi
done
exit $status
