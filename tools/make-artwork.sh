#!/bin/sh
# Regenerates the launcher's artwork: the animated storm backdrop and the page
# icon under page/public/, and the application icon set under icons/.
#
# The outputs are committed, so building the launcher never needs ImageMagick;
# run this only when the artwork should change. Every picture is drawn here from
# noise, gradients and shapes with fixed seeds, so a rerun gives the same art.
#
# Needs: ImageMagick 6 (convert), awk, python3 (to grade the animation and
# pack icon.icns) with Pillow (python3-pil, for the backdrop's still frame).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
public="$root/page/public"
icons="$root/icons"
work=${ARTWORK_WORKDIR:-$(mktemp -d)}
trap '[ -n "${ARTWORK_WORKDIR:-}" ] || rm -rf "$work"' EXIT INT TERM
mkdir -p "$public" "$icons"

W=960
H=540

# ---------------------------------------------------------------- backdrop --

# Sky: violet-black overhead, burning crimson towards the horizon.
convert -size ${W}x${H} gradient:'#07050b'-'#4a1016' \
  -sigmoidal-contrast 3,60% "$work/sky.png"

# Two layers of storm cloud from seeded fractal noise, tinted through a
# colour ramp so the dark masses stay violet and the lit edges turn ember.
convert -size 1x256 gradient:'#000000'-'#ffffff' \
  \( -size 1x1 xc:'#040307' xc:'#140a14' xc:'#2e0f1a' xc:'#5c1f22' xc:'#8a4030' xc:'#b06a40' +append -resize 256x1! -rotate 90 \) \
  -delete 0 "$work/ramp.png"
convert -seed 17 -size 240x135 plasma:fractal -colorspace gray \
  -blur 0x3 -auto-level -resize ${W}x${H}! -blur 0x6 \
  -sigmoidal-contrast 6,55% "$work/cloud-a.png"
convert -seed 91 -size 320x180 plasma:fractal -colorspace gray \
  -blur 0x1.5 -auto-level -resize ${W}x${H}! -blur 0x2 "$work/cloud-b.png"
# Clouds nearer the horizon catch more of the fire below them.
convert -size ${W}x${H} gradient:'#8a8a8a'-'#ffffff' "$work/cloud-fade.png"
convert "$work/cloud-a.png" "$work/cloud-b.png" -evaluate-sequence mean \
  -auto-level -sigmoidal-contrast 8,50% \
  "$work/cloud-fade.png" -compose multiply -composite -level 10%,85% \
  "$work/ramp.png" -clut "$work/clouds.png"

# Ember glow rising from behind the ridge: soft ellipses drawn small and
# blown up, so they have no edges.
convert -size $((W / 4))x$((H / 4)) xc:black \
  -fill '#ff6a3d' -draw "ellipse $((W / 10)),$((H / 4)) $((W / 6)),$((H / 9)) 0,360" \
  -fill '#c41e3a' -draw "ellipse $((W * 3 / 16)),$((H / 4)) $((W / 7)),$((H / 12)) 0,360" \
  -fill '#b8242c' -draw "ellipse $((W / 5)),$((H / 4)) $((W / 10)),$((H / 14)) 0,360" \
  -blur 0x14 -resize ${W}x${H}! "$work/glow.png"

# A jagged mountain ridge drawn as one polygon from a seeded random walk,
# with a keep standing on its highest point.
awk -v W=$W -v H=$H 'BEGIN {
  srand(7); y = H * 0.80; pts = "0," H; top = H; topx = 0
  for (x = 0; x <= W; x += 12) {
    y += (rand() - 0.5) * 22
    if (x > 120 && x < 300) y -= 1.4
    if (x > 300 && x < 420) y += 1.9
    if (x > 600 && x < 760) y -= 0.9
    if (y < H * 0.62) y = H * 0.62
    if (y > H * 0.90) y = H * 0.90
    pts = pts " " x "," int(y)
    if (y < top) { top = y; topx = x }
  }
  print pts " " W "," H > "/dev/stdout"
  print int(topx) " " int(top) > "/dev/stderr"
}' >"$work/ridge.txt" 2>"$work/peak.txt"
read -r px py <"$work/peak.txt"
# The keep: a tall hall between two towers, its foot sunk into the peak.
keep=$(awk -v px="$px" -v py="$py" 'BEGIN {
  n = split("-30,6 -30,-26 -33,-26 -33,-34 -27,-40 -21,-34 -21,-26 -24,-26 -24,-14 -10,-14 -10,-38 -13,-38 -13,-44 0,-58 13,-44 13,-38 10,-38 10,-14 22,-14 22,-28 19,-28 19,-34 25,-40 31,-34 31,-28 28,-28 28,6", p, " ")
  for (i = 1; i <= n; i++) { split(p[i], c, ","); printf "%d,%d ", px + c[1], py + c[2] }
}')
convert -size ${W}x${H} xc:none \
  -fill '#040205' -draw "polygon $(cat "$work/ridge.txt")" \
  -fill '#040205' -draw "polygon $keep" "$work/ridge.png"
# A thin ember rim where the ridge meets the glow.
convert "$work/ridge.png" -alpha extract -morphology EdgeOut Diamond:1 -blur 0x1.5 \
  +level-colors black,'#ff8a5c' "$work/rim.png"
# One lit window in the keep.
convert -size ${W}x${H} xc:black -fill '#ffb060' -draw "rectangle $((px - 1)),$((py - 32)) $((px + 1)),$((py - 27))" \
  \( +clone -blur 0x4 \) -compose screen -composite "$work/window.png"

# Drifting sparks above the ridge.
awk -v W=$W -v H=$H 'BEGIN {
  srand(23)
  for (i = 0; i < 70; i++) {
    x = int(rand() * W); y = int(H * 0.45 + rand() * H * 0.45); r = 0.6 + rand() * 1.4
    printf "circle %d,%d %d,%.1f ", x, y, x, y + r
  }
}' >"$work/sparks.txt"
convert -size ${W}x${H} xc:black -fill '#ffa050' -draw "$(cat "$work/sparks.txt")" \
  \( +clone -blur 0x3 -level 0,40% \) -compose screen -composite "$work/sparks.png"

convert "$work/sky.png" \
  "$work/clouds.png" -compose screen -composite \
  "$work/glow.png" -compose screen -composite \
  "$work/sparks.png" -compose screen -composite \
  "$work/ridge.png" -compose over -composite \
  "$work/rim.png" -compose screen -composite \
  "$work/window.png" -compose screen -composite \
  "$work/base.png"

# Lightning: a bolt is a seeded random walk from the cloud base down to the
# ridge with one side branch. A frame with a bolt also lights the clouds
# around it.
bolt() { # seed x-start y-start y-end -> polyline points on stdout
  awk -v s="$1" -v x="$2" -v y="$3" -v end="$4" 'BEGIN {
    srand(s); pts = x "," y
    while (y < end) { y += 10 + rand() * 18; x += (rand() - 0.5) * 34; pts = pts " " int(x) "," int(y) }
    print pts
  }'
}
draw_bolt() { # name seed x y end branch-seed branch-len
  main=$(bolt "$2" "$3" "$4" "$5")
  mid=$(echo "$main" | tr ' ' '\n' | sed -n 6p)
  bx=${mid%,*}
  by=${mid#*,}
  branch=$(bolt "$6" "$bx" "$by" $((by + $7)))
  convert -size ${W}x${H} xc:black -fill none -stroke '#fff6e0' \
    -strokewidth 2.2 -draw "polyline $main" \
    -strokewidth 1.2 -draw "polyline $branch" "$work/$1-core.png"
  convert "$work/$1-core.png" -blur 0x5 -level 0,35% +level-colors black,'#ffcf9a' "$work/$1-glow.png"
  convert -size $((W / 4))x$((H / 4)) xc:black -fill '#a06458' \
    -draw "ellipse $(($3 / 4)),$(($4 / 4 + 20)) 60,42 0,360" \
    -blur 0x16 -resize ${W}x${H}! "$work/$1-flash.png"
}
draw_bolt a 41 700 60 390 5 130
draw_bolt b 58 330 40 300 9 110

frame() { # name bolt brightness(0-100)
  convert "$work/base.png" \
    \( "$work/$2-flash.png" -evaluate multiply "0.$3" \) -compose screen -composite \
    \( "$work/$2-glow.png" -evaluate multiply "0.$3" \) -compose screen -composite \
    \( "$work/$2-core.png" -evaluate multiply "0.$3" \) -compose screen -composite \
    "$work/$1.png"
}
frame a1 a 99
frame a2 a 45
frame a3 a 80
frame b1 b 99
frame b2 b 50
# Distant sheet lightning with no bolt: the clouds glow once.
convert "$work/base.png" \( "$work/a-flash.png" -evaluate multiply 0.35 \) -compose screen -composite "$work/c1.png"

# One shared palette keeps the still parts identical from frame to frame,
# so the optimiser stores only what a flash changes.
convert "$work/base.png" "$work/a1.png" "$work/b1.png" +append \
  -colors 160 -unique-colors "$work/palette.png"
convert -loop 0 -dither FloydSteinberg \
  -delay 320 "$work/base.png" \
  -delay 6 "$work/a1.png" -delay 5 "$work/a2.png" -delay 7 "$work/a3.png" \
  -delay 260 "$work/base.png" \
  -delay 30 "$work/c1.png" \
  -delay 240 "$work/base.png" \
  -delay 5 "$work/b1.png" -delay 6 "$work/b2.png" \
  -remap "$work/palette.png" -layers Optimize "$work/storm_raw.gif"
# The colour grading goes into the animation's colour table, so the web view
# does not have to filter every frame it draws.
python3 "$root/tools/bake-storm-look.py" "$work/storm_raw.gif" "$public/storm_background.gif"

# ------------------------------------------------------------------- icons --

# A dark rounded tile with an ember glow, a gold ring and a lightning bolt.
S=1024
convert -size ${S}x${S} xc:none \
  -fill '#120e12' -draw "roundrectangle 40,40 983,983 200,200" "$work/tile.png"
convert -size 256x256 xc:'#120e12' -fill '#a01a30' -draw "ellipse 128,236 150,100 0,360" \
  -blur 0x28 -resize ${S}x${S}! \
  "$work/tile.png" -compose dst-in -composite "$work/tile-glow.png"
convert -size ${S}x${S} xc:none -fill none \
  -stroke '#c9a24a' -strokewidth 44 -draw "circle 512,512 512,132" \
  -stroke '#e0c06a' -strokewidth 10 -draw "circle 512,512 512,156" "$work/ring.png"
boltshape="560,180 330,560 482,560 420,850 700,430 540,430 620,180"
convert -size ${S}x${S} gradient:'#ffc83a'-'#d41c24' \
  \( -size ${S}x${S} xc:black -fill white -draw "polygon $boltshape" \) \
  -alpha off -compose copy-opacity -composite "$work/bolt-fill.png"
convert -size ${S}x${S} xc:none -fill none -stroke '#e0c06a' -strokewidth 10 \
  -draw "polygon $boltshape" "$work/bolt-edge.png"
convert -size ${S}x${S} xc:none -fill '#ff6a3d' -draw "polygon $boltshape" -blur 0x40 \
  "$work/tile.png" -compose dst-in -composite "$work/bolt-halo.png"
convert "$work/tile-glow.png" \
  "$work/bolt-halo.png" -compose over -composite \
  "$work/ring.png" -compose over -composite \
  "$work/bolt-fill.png" -compose over -composite \
  "$work/bolt-edge.png" -compose over -composite \
  "$work/icon-1024.png"

sized() { # size output
  convert "$work/icon-1024.png" -filter Lanczos -resize "$1x$1" -strip \
    -define png:color-type=6 "PNG32:$2"
}
sized 256 "$public/icon.png"
sized 32 "$icons/32x32.png"
sized 128 "$icons/128x128.png"
sized 256 "$icons/128x128@2x.png"
for s in 16 24 32 48 64 128 256; do sized $s "$work/ico-$s.png"; done
convert "$work/ico-16.png" "$work/ico-24.png" "$work/ico-32.png" "$work/ico-48.png" \
  "$work/ico-64.png" "$work/ico-128.png" "$work/ico-256.png" "$icons/icon.ico"
for s in 32 64 128 256 512 1024; do sized $s "$work/icns-$s.png"; done

# ICNS is a plain container: "icns", total length, then typed PNG entries.
python3 - "$work" "$icons/icon.icns" <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
entries = [("ic11", 32), ("ic12", 64), ("ic07", 128), ("ic08", 256),
           ("ic13", 256), ("ic09", 512), ("ic14", 512), ("ic10", 1024)]
body = b""
for kind, size in entries:
    with open(f"{work}/icns-{size}.png", "rb") as f:
        data = f.read()
    body += kind.encode() + struct.pack(">I", len(data) + 8) + data
with open(out, "wb") as f:
    f.write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY

# The backdrop's still frame follows the animation.
python3 "$root/tools/make-storm-still.py"

ls -l "$public/storm_background.gif" "$public/storm_background_still.png" "$public/icon.png" "$icons"
