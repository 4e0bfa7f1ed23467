#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAZORIV_BUILD_TESTS=OFF
cmake --build build-release --target razoriv-launcher razoriv-cli
exec build-release/razoriv-launcher
