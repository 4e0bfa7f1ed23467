#!/usr/bin/env python3
"""Writes the still frame of the storm backdrop: the first frame of
page/public/storm_background.gif as page/public/storm_background_still.png.

The page shows it in place of the animation while nobody is looking at the
window, and to players who ask for reduced motion. The output is committed;
run this again whenever tools/make-artwork.sh has redrawn the animation.

Needs: Python 3 with Pillow (Debian package python3-pil)."""
import pathlib

from PIL import Image

public = pathlib.Path(__file__).resolve().parent.parent / "page" / "public"
with Image.open(public / "storm_background.gif") as animation:
    animation.seek(0)
    # The frame keeps the animation's own palette, so the still matches the
    # first frame exactly and stays small.
    animation.save(public / "storm_background_still.png", optimize=True)
