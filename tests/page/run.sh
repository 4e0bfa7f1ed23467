#!/bin/sh
# Builds the page from a clean tree and runs its browser tests against the
# result in Debian's Chromium (package "chromium"). Exits non-zero on failure.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

chromium=${CHROMIUM_PATH:-/usr/bin/chromium}
if [ ! -x "$chromium" ]; then
  echo "page tests: $chromium not found; install the Debian package 'chromium'" >&2
  exit 1
fi

(cd "$root/page" && npm ci --no-audit --no-fund && npm run build)
(cd "$here" && npm ci --no-audit --no-fund)

cd "$here"
rm -rf artifacts
exec node --test --test-concurrency=2 --test-reporter=spec ./*.test.js
