#!/usr/bin/env bash
# Runs a command the way the tests need the desktop: a throw-away HOME,
# runtime directory and temporary directory, a private D-Bus session with an
# unlocked gnome-keyring, and a virtual X display. The bus starts no service
# on demand (see its configuration), so a locked keyring behaves the same on
# every machine. Whatever the tests leave in their temporary directory (a
# web view's storage written after its test removed its folder, the folders
# of a test that was stopped) goes with the session.
set -euo pipefail
if [[ -z "${RAZORIV_IN_TEST_SESSION:-}" ]]; then
  scratch=$(mktemp -d /tmp/razoriv-session-XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/run" "$scratch/tmp"
  chmod 700 "$scratch/run"
  # Tests that drop to an unprivileged user make their folders in TMPDIR:
  # it must be reachable and shared like /tmp itself.
  chmod 755 "$scratch"
  chmod 1777 "$scratch/tmp"
  HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" TMPDIR="$scratch/tmp" RAZORIV_IN_TEST_SESSION=1 \
    dbus-run-session --config-file="$(dirname "$0")/test-session-bus.conf" -- xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
  exit $?
fi
# Inside the session: start the keyring's secret service, unlocked.
eval "$(printf 'test-password' | gnome-keyring-daemon --daemonize --unlock --components=secrets)" >/dev/null
export GNOME_KEYRING_CONTROL
# Xvfb has no GPU: WebKit's accelerated path would paint nothing there.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# Nor does it use the DMA-BUF renderer. Said here, the launcher never
# restarts itself with that renderer off when a busy machine keeps its page
# from drawing in time; the tests of that restart unset it for themselves.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
exec "$@"
