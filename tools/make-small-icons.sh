#!/bin/sh
# Renders the 48 and 64 px application icons from the scalable one
# (icons/com.razoriv.launcher.svg). The outputs are committed; run this only
# when the SVG changes. Needs gdk-pixbuf-thumbnailer with the SVG loader
# (libgdk-pixbuf2.0-bin, librsvg2-common).
set -eu
icons=$(cd "$(dirname "$0")/../icons" && pwd)
for size in 48 64; do
  gdk-pixbuf-thumbnailer -s "$size" "$icons/com.razoriv.launcher.svg" "$icons/${size}x${size}.png"
done
