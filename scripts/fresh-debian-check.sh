#!/usr/bin/env bash
# Shows that the README's two commands work on a minimal Debian 12: builds a
# bookworm chroot with debootstrap (nothing added to it), puts the committed
# tree of this checkout in, starts the launcher with `bash run.sh` until its
# page has finished starting, then runs `bash test.sh` to the end, and prints
# the time of each. The display is an Xvfb of this machine, shared through
# its socket, so the chroot gains nothing the commands did not install.
#
# Needs root, debootstrap, Xvfb and about 6 GiB of disk; takes 30 minutes or
# more, so it is not part of the test command.
# Usage: sudo scripts/fresh-debian-check.sh [CHROOT_DIR]
#   KEEP_CHROOT=1 keeps the chroot afterwards (a second run then reuses it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-/var/tmp/razoriv-bookworm}

[[ $(id -u) -eq 0 ]] || { echo "run as root" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "install the Debian package debootstrap" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "install the Debian package xvfb" >&2; exit 1; }

# The same archive this machine installs from (the default one otherwise).
mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1 || true)

mounted=()
xvfb_pid=""
launcher_pid=""
cleanup() {
  [[ -n $launcher_pid ]] && kill "$launcher_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  if [[ -z ${KEEP_CHROOT:-} && -d $target ]]; then rm -rf --one-file-system "$target"; fi
}
trap cleanup EXIT

if [[ ! -x $target/bin/bash ]]; then
  echo "== debootstrap bookworm into $target"
  debootstrap bookworm "$target" ${mirror:+"$mirror"} >/dev/null
fi
# A Debian 12 machine's usual sources: the release, its updates, security.
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
  cp /etc/apt/sources.list.d/debian.sources "$target/etc/apt/sources.list.d/"
  rm -f "$target/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$target/etc/resolv.conf"
# Certificates this machine trusts beyond the stock ones (for npm).
mkdir -p "$target/usr/local/share/ca-certificates"
cp /usr/local/share/ca-certificates/*.crt "$target/usr/local/share/ca-certificates/" 2>/dev/null || true
extra_ca=""
if compgen -G "$target/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  cat "$target"/usr/local/share/ca-certificates/*.crt >"$target/root/extra-ca.pem"
  extra_ca=/root/extra-ca.pem
fi

for m in proc sys dev dev/pts dev/shm tmp/.X11-unix; do
  mkdir -p "$target/$m"
  mount --bind "/$m" "$target/$m"
  mounted+=("$target/$m")
done

rm -rf "$target/root/razoriv"
mkdir -p "$target/root/razoriv"
git -C "$here" archive HEAD | tar -x -C "$target/root/razoriv"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1

in_chroot() {
  chroot "$target" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DISPLAY="$display" ${extra_ca:+NODE_EXTRA_CA_CERTS=$extra_ca} "$@"
}

echo "== bash run.sh (until the page has started)"
log=$target/root/.local/share/ZazivevAdizeroz/launcher.log
rm -f "$log"
start=$(date +%s)
in_chroot bash -c 'cd /root/razoriv && exec bash run.sh' >"$target/root/run.out" 2>&1 &
launcher_pid=$!
until grep -q "=== Launcher Initialization Complete ===" "$log" 2>/dev/null; do
  if ! kill -0 "$launcher_pid" 2>/dev/null; then
    tail -n 30 "$target/root/run.out"
    echo "run.sh ended before the page started" >&2
    exit 1
  fi
  sleep 2
done
run_seconds=$(($(date +%s) - start))
kill "$launcher_pid"
wait "$launcher_pid" 2>/dev/null || true
launcher_pid=""
echo "run.sh: page started after ${run_seconds} s"

echo "== bash test.sh"
start=$(date +%s)
set +e
in_chroot bash -c 'cd /root/razoriv && exec bash test.sh' >"$target/root/test.out" 2>&1
status=$?
set -e
tail -n 40 "$target/root/test.out"
test_seconds=$(($(date +%s) - start))
echo "run.sh: ${run_seconds} s to a started page; test.sh: ${test_seconds} s, exit status ${status}"
exit "$status"
