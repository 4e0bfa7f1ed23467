#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# the back end inside a private D-Bus session with its own unlocked
# gnome-keyring, the real window under Xvfb, the player journeys through the
# built launcher, the Debian package, the WebKitGTK 4.1 build, the back end
# under sanitizers with its fuzz targets, and the page in Chromium.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --tests

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build

status=0
echo "== back end and shell tests"
scripts/with-test-session.sh ctest --test-dir build --output-on-failure || status=1

echo "== player journeys"
tests/journeys/run.sh || status=1

echo "== Debian package: build, lintian, install, start"
scripts/package-check.sh || status=1

echo "== WebKitGTK 4.1 build and its shell tests"
scripts/webkit41-check.sh || status=1

echo "== sanitizers and fuzzing"
scripts/sanitizer-check.sh || status=1

if [[ -x tests/page/run.sh ]]; then
  echo "== page tests"
  tests/page/run.sh || status=1
fi
exit $status
