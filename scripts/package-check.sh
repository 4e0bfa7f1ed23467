#!/usr/bin/env bash
# Builds the Debian package the way a distribution would (installed under
# /usr with the programs in /usr/games, as Debian keeps games; self-update
# off; Debian's hardening flags), checks it with lintian,
# unpacks it into a scratch root, validates the installed desktop entry and
# AppStream metadata there, starts the unpacked launcher under Xvfb until its
# page runs and talks to the back end, and removes the scratch root.
# Needs what scripts/install-deps.sh --tests installs. Usage:
#   scripts/package-check.sh [BUILD_DIR]     (default build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
build=${1:-build-package}

step() { printf '== package: %s\n' "$*"; }
started=$SECONDS

step "configure and build ($build)"
# The distribution's compiler and linker flags (optimisation, all hardening).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CXXFLAGS="$CXXFLAGS $CPPFLAGS" CFLAGS="$CFLAGS $CPPFLAGS" \
  cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=games -DRAZORIV_BUILD_TESTS=OFF -DRAZORIV_SELF_UPDATE=OFF >/dev/null
cmake --build "$build" -j2

step "cpack"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/packages/razoriv-launcher_*.deb)
dpkg-deb --field "$deb" | sed 's/^/  /'

step "lintian"
# Errors fail the check; warnings and notes are shown.
lintian --fail-on error --display-info "$deb" || { echo "lintian found errors" >&2; exit 1; }

step "dependencies can be installed (simulated)"
apt-get install --simulate -qq "$root_dir/$deb" >/dev/null

scratch=$(mktemp -d /tmp/razoriv-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
step "unpack into $scratch"
dpkg -x "$deb" "$scratch"
for path in usr/games/razoriv-launcher usr/games/razoriv-cli \
            usr/share/applications/com.razoriv.launcher.desktop \
            usr/share/metainfo/com.razoriv.launcher.metainfo.xml \
            usr/share/icons/hicolor/32x32/apps/com.razoriv.launcher.png \
            usr/share/icons/hicolor/128x128/apps/com.razoriv.launcher.png \
            usr/share/icons/hicolor/256x256/apps/com.razoriv.launcher.png \
            usr/share/man/man1/razoriv-launcher.1.gz usr/share/man/man1/razoriv-cli.1.gz \
            usr/share/doc/razoriv-launcher/copyright usr/lib/razoriv-launcher/resources; do
  [[ -e "$scratch/$path" ]] || { echo "the package lacks /$path" >&2; exit 1; }
done

step "desktop-file-validate"
desktop-file-validate "$scratch/usr/share/applications/com.razoriv.launcher.desktop"
step "appstreamcli validate"
appstreamcli validate --no-net "$scratch/usr/share/metainfo/com.razoriv.launcher.metainfo.xml"

step "razoriv-cli from the package"
version=$("$scratch/usr/games/razoriv-cli" get_launcher_version)
[[ $version == "\"$(dpkg-deb -f "$deb" Version)\"" ]] || { echo "razoriv-cli says $version" >&2; exit 1; }

step "start the unpacked launcher"
# The desktop entry names the window class the program gives its window.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$scratch/usr/share/applications/com.razoriv.launcher.desktop")
# The page's first steps reach the launcher log through the command bridge;
# in this build the update check, the last of those waited for here, says
# that self-update is off. That line proves the installed program served its
# embedded page, ran the page script and answered it.
scripts/with-test-session.sh bash -c '
  bin=$1
  wm_class=$2
  log=$HOME/.local/share/ZazivevAdizeroz/launcher.log
  "$bin" 2>"$HOME/launcher.stderr" &
  pid=$!
  for _ in $(seq 1 1200); do
    if grep -q "self-update is turned off in this build" "$log" 2>/dev/null; then
      grep -q "Launcher bridge present: true" "$log" || { echo "the page ran without the bridge" >&2; kill "$pid"; exit 1; }
      # xwininfo shows each window as "title": ("instance" "class").
      if ! xwininfo -root -tree | grep -F "\"Razoriv Launcher\": (\"$wm_class\" "; then
        echo "no window of class instance $wm_class:" >&2; xwininfo -root -tree >&2; kill "$pid"; exit 1
      fi
      kill "$pid"; wait "$pid" 2>/dev/null || true
      echo "page started and answered:"; sed "s/^/  /" "$log"
      exit 0
    fi
    kill -0 "$pid" 2>/dev/null || { echo "the launcher ended early" >&2; cat "$HOME/launcher.stderr" >&2; exit 1; }
    sleep 0.1
  done
  echo "the page did not reach its update check within 120 s" >&2
  cat "$log" "$HOME/launcher.stderr" >&2 2>/dev/null
  kill "$pid"; exit 1
' _ "$scratch/usr/games/razoriv-launcher" "$wm_class"

step "removed $scratch; done in $((SECONDS - started)) s"
