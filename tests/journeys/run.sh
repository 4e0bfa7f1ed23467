#!/bin/sh
# Runs the player journeys against the built launcher (build/razoriv-launcher,
# or $RAZORIV_LAUNCHER) inside the test session: Xvfb, a private D-Bus with
# an unlocked gnome-keyring. WebKitWebDriver (webkit2gtk-driver) reads the
# page, xdotool presses like a player, and a site on 127.0.0.1 serves the
# game. Exits non-zero on failure.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

RAZORIV_LAUNCHER=${RAZORIV_LAUNCHER:-$root/build/razoriv-launcher}
export RAZORIV_LAUNCHER
if [ ! -x "$RAZORIV_LAUNCHER" ]; then
  echo "journeys: $RAZORIV_LAUNCHER is not built (cmake --build build)" >&2
  exit 1
fi
for tool in WebKitWebDriver xdotool jar zip node; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "journeys: $tool is missing; run scripts/install-deps.sh --tests" >&2
    exit 1
  fi
done

cd "$here"
exec "$root/scripts/with-test-session.sh" node --test --test-reporter=spec ./journeys.test.js
