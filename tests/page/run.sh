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

# Built outside the source tree, like the launcher's own page build.
RAZORIV_PAGE_DIST=${RAZORIV_PAGE_DIST:-$root/build/page-tests-dist}
export RAZORIV_PAGE_DIST
"$root/scripts/npm-ci-if-changed.sh" "$root/page" "$here"
(cd "$root/page" && npm run build -- --outDir "$RAZORIV_PAGE_DIST" --emptyOutDir)

cd "$here"
rm -rf artifacts
# Two test files at a time on every Node.js from 18 on (the flag came in 20).
if node --test-concurrency=2 -e '' 2>/dev/null; then
  exec node --test --test-concurrency=2 --test-reporter=spec ./*.test.js
fi
exec node --test --test-reporter=spec ./*.test.js
