#!/usr/bin/env bash
# A build setting given with -D reaches the page as well as the back end:
# configures a scratch build with values other than the defaults, builds only
# the page, and looks for them (and for no trace of the defaults) in what
# the build made. Usage: page_build_settings_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1
scratch=$2
rm -rf "$scratch"
trap 'rm -rf "$scratch"' EXIT

site=https://staging.example.test
invite=https://chat.example.test/invite/abc
# Characters a shell or Ninja would take as their own must arrive unchanged.
passphrase='Test-$HOME-$(id)-`x`-phrase'

mkdir -p "$scratch"
marker=$scratch/started
touch "$marker"
cmake -S "$source_dir" -B "$scratch" -G Ninja -DRAZORIV_BUILD_TESTS=OFF \
  -DRAZORIV_SITE_BASE_URL="$site" -DRAZORIV_CHAT_INVITE_LINK="$invite" \
  -DRAZORIV_LEGACY_PASSPHRASE="$passphrase" >/dev/null
cmake --build "$scratch" --target razoriv_page >/dev/null

page=$scratch/page-dist
status=0
expect() {  # file, fixed text
  grep -qF -- "$2" "$1" || { echo "FAIL: $(basename "$1") lacks: $2"; status=1; }
}
expect "$page/index.html" "href=\"$site/store\" data-url=\"$site/store\""
expect "$page/index.html" "href=\"$site/vote\" data-url=\"$site/vote\""
expect "$page/index.html" "href=\"$invite\" data-url=\"$invite\""
expect "$page/index.html" '<span class="navbar-brand">STAGING.EXAMPLE.TEST</span>'
expect "$page/index.html" 'class="site-link">staging.example.test</a>'
script=$(ls "$page"/assets/*.js)
expect "$script" "\"$site\""
expect "$script" "$passphrase"
header=$scratch/generated/build_config.hpp
expect "$header" "R\"($site)\""
expect "$header" "R\"($passphrase)\""
if grep -rilF -e razoriv.com -e discord.gg -e Nm8mGaRf5MiMw4GtBd3Baz "$page" --include='*.html' --include='*.js'; then
  echo "FAIL: a default value is still in the page (files above)"
  status=1
fi
# The page is built in the build tree only: nothing in page/ but npm's
# node_modules is written.
written=$(find "$source_dir/page" -path "$source_dir/page/node_modules" -prune -o -newer "$marker" -print)
if [[ -n $written ]]; then
  echo "FAIL: the build wrote into the source tree: $written"
  status=1
fi
exit $status
