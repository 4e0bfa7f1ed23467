#!/usr/bin/env bash
# Installs what building, running and testing the launcher needs on Debian 12:
# Debian packages (only those missing) and the page's npm packages.
# Usage: scripts/install-deps.sh [--tests]
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=0
[[ "${1:-}" == "--tests" ]] && with_tests=1

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libcurl4-openssl-dev libarchive-dev libminizip-dev libssl-dev nlohmann-json3-dev
  libsecret-1-dev libbrotli-dev gnome-keyring dbus xdg-utils
)
# WebKitGTK 4.0 is the launcher's platform; 4.1 where a release has dropped 4.0.
if apt-cache show libwebkit2gtk-4.0-dev >/dev/null 2>&1; then
  packages+=(libwebkit2gtk-4.0-dev)
else
  packages+=(libwebkit2gtk-4.1-dev)
fi
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
if [[ $with_tests -eq 1 ]]; then
  packages+=(libgtest-dev libcpp-httplib-dev xvfb xauth dbus-x11 chromium
             zstd zip unzip libarchive-tools python3 openssl
             # the package check and the WebKitGTK 4.1 build
             dpkg-dev lintian desktop-file-utils appstream x11-utils libwebkit2gtk-4.1-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page is built from source; its lockfile pins every npm package.
(cd page && npm ci --no-audit --no-fund --loglevel=error)
if [[ $with_tests -eq 1 && -f tests/page/package.json ]]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi
