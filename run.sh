#!/usr/bin/env bash
# Builds the launcher and starts it, installing what is missing first.
# Run it as yourself: it asks sudo only to install Debian packages.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAZORIV_BUILD_TESTS=OFF
cmake --build build-release --target razoriv-launcher razoriv-cli
if [[ $(id -u) -eq 0 ]]; then
  echo "Note: the launcher is running as root; your characters and game files will belong to root. Run it as your own user to play." >&2
fi
exec build-release/razoriv-launcher
