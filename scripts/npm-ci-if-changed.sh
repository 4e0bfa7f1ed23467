#!/usr/bin/env bash
# npm ci wipes and refills node_modules: run it only when the folder's
# lockfile differs from the one last installed there.
# Usage: scripts/npm-ci-if-changed.sh FOLDER...
set -euo pipefail
for dir in "$@"; do
  stamp=$dir/node_modules/.razoriv-lockfile
  if [[ -f $stamp ]] && cmp -s "$dir/package-lock.json" "$stamp"; then
    continue
  fi
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$stamp"
done
