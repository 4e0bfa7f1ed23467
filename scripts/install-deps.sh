#!/usr/bin/env bash
# Installs what building, running and testing the launcher needs on Debian 12:
# Debian packages (only those missing) and the page's npm packages (only when
# a lockfile changed since the last install).
# Usage: scripts/install-deps.sh [--tests] [--packages-only]
#   --packages-only: Debian packages only (for root on a machine without
#   sudo; the npm packages then come with the first build as yourself).
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=0
packages_only=0
for arg in "$@"; do
  case $arg in
    --tests) with_tests=1 ;;
    --packages-only) packages_only=1 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "Installing Debian packages needs root: run su -c 'bash scripts/install-deps.sh --tests --packages-only' once, or install sudo." >&2
    exit 1
  fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libcurl4-openssl-dev libarchive-dev libminizip-dev libssl-dev nlohmann-json3-dev
  libsecret-1-dev libbrotli-dev gnome-keyring dbus xdg-utils
)
if [[ $with_tests -eq 1 ]]; then
  packages+=(libgtest-dev libcpp-httplib-dev libxtst-dev xvfb xauth dbus-x11 chromium
             zstd zip unzip libarchive-tools python3 openssl default-jdk-headless
             # the player journeys: WebDriver for the launcher's page, real key and pointer presses
             webkit2gtk-driver xdotool
             # the package check and the WebKitGTK 4.1 build
             dpkg-dev lintian desktop-file-utils appstream x11-utils libwebkit2gtk-4.1-dev
             # the sanitizer and fuzzing build: clang 16 is the first that
             # can build std::expected from GCC's library; libFuzzer comes with
             # its runtime libraries; llvm-16 brings llvm-symbolizer-16, without
             # which reports have no function names and the leak suppressions,
             # which name functions, match nothing
             clang-16 libclang-rt-16-dev llvm-16)
fi
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# WebKitGTK 4.0 is the launcher's platform; 4.1 only where a release has
# dropped 4.0. Either one already installed will do.
webkit_needed=1
if installed libwebkit2gtk-4.0-dev || installed libwebkit2gtk-4.1-dev; then
  webkit_needed=0
fi

if [[ ${#missing[@]} -gt 0 || $webkit_needed -eq 1 ]]; then
  # Package lists first: on a new machine they are empty, and a lookup
  # against empty lists would pick the wrong WebKitGTK.
  as_root apt-get update -qq
  if [[ $webkit_needed -eq 1 ]]; then
    if apt-cache show libwebkit2gtk-4.0-dev >/dev/null 2>&1; then
      missing+=(libwebkit2gtk-4.0-dev)
    else
      missing+=(libwebkit2gtk-4.1-dev)
    fi
  fi
  echo "Installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[[ $packages_only -eq 1 ]] && exit 0

# Vite 6 runs on Node.js 18 (Debian 12's own) and later.
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [[ $node_major -lt 18 ]]; then
  echo "Node.js $(node --version) is too old to build the page: install Node.js 18 or later (Debian 12's nodejs package is 18)." >&2
  exit 1
fi

scripts/npm-ci-if-changed.sh page
if [[ $with_tests -eq 1 && -f tests/page/package.json ]]; then
  scripts/npm-ci-if-changed.sh tests/page
fi
