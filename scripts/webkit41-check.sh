#!/usr/bin/env bash
# Builds the launcher against WebKitGTK 4.1 (libsoup 3), the API newer
# distributions keep, and runs the real-window tests on that build.
# Needs libwebkit2gtk-4.1-dev (scripts/install-deps.sh --tests). Usage:
#   scripts/webkit41-check.sh [BUILD_DIR]     (default build-webkit41)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-webkit41}
started=$SECONDS

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAZORIV_WEBKIT_API=4.1 >/dev/null
cmake --build "$build" -j2 --target razoriv-launcher shell_tests

# Both APIs in one process would abort (libsoup 2 and 3 cannot meet): the
# program must use 4.1 alone.
libs=$(ldd "$build/razoriv-launcher")
if ! grep -q 'libwebkit2gtk-4\.1' <<<"$libs" || grep -q 'libwebkit2gtk-4\.0' <<<"$libs"; then
  echo "the WebKitGTK 4.1 build does not link WebKitGTK 4.1 alone:" >&2
  grep -E 'webkit|soup' <<<"$libs" >&2
  exit 1
fi

scripts/with-test-session.sh ctest --test-dir "$build" -L shell --output-on-failure
echo "== webkit 4.1: done in $((SECONDS - started)) s"
