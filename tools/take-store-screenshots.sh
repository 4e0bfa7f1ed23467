#!/bin/sh
# Takes the software-centre pictures of the launcher (packaging/screenshots)
# from the real window: the page after its start-up, and its settings
# dialog, in the tests' desktop session (Xvfb, private D-Bus). Build first
# (cmake --build build --target shell_tests). The pictures are committed and
# published under RAZORIV_SCREENSHOT_BASE_URL, which the metainfo names.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/packaging/screenshots"
mkdir -p "$out"
RAZORIV_SCREENSHOT_DIR="$out" "$root/scripts/with-test-session.sh" \
  "$root/build/shell_tests" --gtest_filter='StoreScreenshots.*'
ls -l "$out"
