#!/bin/bash
# A first install from nginx on 127.0.0.1 into an empty home: the client
# (64 MiB) and the game cache (cache.zip, about 1 GiB), both verified and
# unpacked, against the shell commands doing the same work one after the
# other:
#   curl -s -o client.jar URL && sha256sum -c (the published SHA-256) &&
#   curl -s -o cache.zip URL && bsdtar -xf cache.zip
#
#   bench/first_install_bench.sh [BUILD_DIR] [ROUNDS] [BASE_BUILD_DIR]
#
# Ours is two razoriv-cli commands in a fresh HOME, as the page runs them on
# a first start: `download_update` (remote configuration request, download,
# SHA-256 against the update information, client.jar and the local manifest
# written) and then `download_cache` (the cache's address from the remote
# configuration or the site, download, archive check, unpacked into the game
# folder, cache.zip removed). The cache is install.zip of
# make_unpack_archives.py: 15,000 files of partly incompressible data in
# nested folders plus cache_version.txt, every entry deflated, generated
# once into UNPACK_WORK (default /tmp/razoriv-unpack-bench) and kept.
#
# Reports median wall times, their ratio, the commands' peak resident memory,
# and whether both contenders ended with the same files (client.jar compared
# with the served file, the game folder with bsdtar's output by diff -r).
# A second build directory (say, of the main branch) runs its razoriv-cli in
# the same rounds, beside ours. Starts its own nginx with a configuration in
# a temporary directory and stops it again; the system's nginx service is
# never touched.
#
# With BENCH_RESULTS=FILE the figures are also appended to FILE as
# "key value" lines (bench/run-all.sh reads them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/local_nginx.sh"
. "$here/turned_order.sh"
. "$here/razoriv_cli.sh"

build_dir=${1:-build}
rounds=${2:-5}
base_dir=${3:-}
find_razoriv_cli "$build_dir" "$base_dir"
for tool in bsdtar sha256sum; do
  command -v "$tool" > /dev/null || { echo "the first-install benchmark needs $tool (Debian: libarchive-tools, coreutils)" >&2; exit 2; }
done

archives=${UNPACK_WORK:-/tmp/razoriv-unpack-bench}
if [ ! -f "$archives/install.zip" ]; then
  echo "generating the 1 GiB cache archive in $archives ..."
  python3 "$here/make_unpack_archives.py" "$archives" install
fi

make_bench_workdir first-install-bench

mkdir -p "$work/www/download/standalone" "$work/www/download/razoriv"
client=$work/www/download/standalone/9.9
cache=$work/www/download/razoriv/cache.zip
{ printf 'PK\003\004'; head -c $(((64 << 20) - 4)) /dev/urandom; } > "$client"
# nginx serves the kept archive itself (a link on the same file system, a
# copy elsewhere).
ln "$archives/install.zip" "$cache" 2> /dev/null || cp "$archives/install.zip" "$cache"
client_size=$(stat -c %s "$client")
cache_size=$(stat -c %s "$cache")
hash=$(sha256sum "$client" | cut -d' ' -f1)

start_local_nginx "$work" download/razoriv/cache.zip
port=$nginx_port
client_url=http://127.0.0.1:$port/download/standalone/9.9
cache_url=http://127.0.0.1:$port/download/razoriv/cache.zip
cat "$client" "$cache" > /dev/null  # the page cache holds the files for every contender

# No /api/launcher/config on this server: download_cache falls back to the
# site's own address, site_base_url + /download/razoriv/cache.zip.
printf '{"site_base_url": "http://127.0.0.1:%s"}' "$port" > "$work/settings.json"
args=$(printf '{"updateInfo": {"updateAvailable": true, "version": "9.9", "file": {"os": "standalone", "version": "9.9", "size": %s, "hash": "%s"}}}' "$client_size" "$hash")
printf '%s  client.jar\n' "$hash" > "$work/client.sha256"

now() { date +%s.%N; }

# Every contender starts from nothing of its own on disk and no dirty pages
# of the one before it waiting to be written. Each keeps its output until
# its next round, so the last round's files are compared at the end.
fresh() {
  rm -rf "$1"
  sync
}

# One first install by a razoriv-cli into the home $2, as
# "seconds update_kib cache_kib".
install_round() {
  local cli=$1 home=$2 t0 t1
  fresh "$home"
  mkdir -p "$home"
  t0=$(now)
  HOME=$home XDG_DATA_HOME='' XDG_CONFIG_HOME='' /usr/bin/time -f '%M' -o "$work/peak.update" \
    "$cli" --settings "$work/settings.json" download_update "$args" > "$work/result" 2> /dev/null
  [ "$(cat "$work/result")" = null ] || { echo "download_update failed: $(cat "$work/result")" >&2; exit 1; }
  HOME=$home XDG_DATA_HOME='' XDG_CONFIG_HOME='' /usr/bin/time -f '%M' -o "$work/peak.cache" \
    "$cli" --settings "$work/settings.json" download_cache > "$work/result" 2> /dev/null
  [ "$(cat "$work/result")" = null ] || { echo "download_cache failed: $(cat "$work/result")" >&2; exit 1; }
  t1=$(now)
  echo "$(echo "$t1 - $t0" | bc -l) $(cat "$work/peak.update") $(cat "$work/peak.cache")"
}

reference_round() {
  local dir=$work/reference t0 t1
  fresh "$dir"
  mkdir -p "$dir/game"
  cp "$work/client.sha256" "$dir/"
  t0=$(now)
  (cd "$dir" && curl -s -o client.jar "$client_url" && sha256sum --quiet -c client.sha256 &&
    curl -s -o cache.zip "$cache_url" && bsdtar -xf cache.zip -C game)
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

# Each round runs the contenders in a turned order, every other round
# backwards, so that no contender always follows the same one.
contenders=(reference ours ${base_cli:+base})
run_contender() {
  case $1 in
    reference) reference+=("$(reference_round)") ;;
    ours) ours+=("$(install_round "$cli" "$work/home")") ;;
    base) base+=("$(install_round "$base_cli" "$work/home-base")") ;;
  esac
}

ours=() base=() reference=()
run_rounds "$rounds" "${contenders[@]}"

# The same files: the client as served, and the game folder as bsdtar
# unpacks the archive (ours removes cache.zip once unpacked).
same=yes
cmp -s "$client" "$work/home/.local/share/ZazivevAdizeroz/client.jar" || same=no
diff -r "$work/reference/game" "$work/home/.dovavedo2" > "$work/diff" 2>&1 || same=no
if [ "$same" = no ]; then
  echo "NOT the same files as the reference (client.jar, or: $(head -3 "$work/diff"))" >&2
fi
files=$(find "$work/reference/game" -type f | wc -l)
unpacked_mib=$(du -sm --apparent-size "$work/reference/game" | cut -f1)

joined() { local IFS=,; echo "$*"; }
python3 - "$client_size" "$cache_size" "$files" "$unpacked_mib" "$same" "$(joined "${ours[@]}")" \
  "$(joined "${base[@]}")" "${reference[*]}" "$load_before" "$load_after" "${BENCH_RESULTS:-}" <<'PY'
import statistics, sys
client_size, cache_size, files, unpacked_mib, same = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
def runs(text):
    return [[float(x) for x in r.split()] for r in text.split(",") if r]
ours, base = runs(sys.argv[6]), runs(sys.argv[7])
reference = [float(x) for x in sys.argv[8].split()]
results = sys.argv[11]
m = statistics.median
out = []
print(f"rounds: {len(ours)}; client {client_size / 2**20:.0f} MiB, cache.zip {cache_size / 2**20:.0f} MiB "
      f"({files} files, {unpacked_mib} MiB unpacked); load average before {sys.argv[9]}, after {sys.argv[10]}")
print(f"curl, sha256sum, curl, bsdtar       median {m(reference):.2f} s   "
      f"(all: {', '.join(f'{x:.2f}' for x in reference)})")
out.append(f"install.reference {m(reference):.4f}")
for label, rows in (("ours", ours), ("base", base)):
    if not rows:
        continue
    seconds = [r[0] for r in rows]
    name = "download_update + download_cache" if label == "ours" else "  base build"
    print(f"{name:36s}median {m(seconds):.2f} s   (all: {', '.join(f'{x:.2f}' for x in seconds)}); "
          f"ratio {m(seconds) / m(reference):.2f} (goal <= 0.8); peak memory "
          f"download_update {max(r[1] for r in rows) / 1024:.0f} MiB, download_cache {max(r[2] for r in rows) / 1024:.0f} MiB")
    out.append(f"install.{label} {m(seconds):.4f}")
print(f"same files as the reference: {same}")
out.append(f"install.same {same}")
if results:
    with open(results, "a") as f:
        f.write("\n".join(out) + "\n")
PY
