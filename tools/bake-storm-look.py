#!/usr/bin/env python3
"""Bakes the storm backdrop's colour grading into the animation itself:
saturation 1.15, then contrast 1.08, then brightness .95, the CSS filter
functions' own formulas in sRGB, applied to every colour table of the GIF.

The page used to ask the web view for these filters at run time; drawing in
software, that cost a quarter of a processor core's second for every ten
seconds of animation. They are pure colour functions, so changing the colour
tables gives the same picture while the pixels and the frames stay as they
are. Usage: bake-storm-look.py RAW.gif OUT.gif (tools/make-artwork.sh runs it
on the animation it has just drawn; never run it twice on the same file)."""
import os
import sys

SATURATE = 1.15
CONTRAST = 1.08
BRIGHTNESS = 0.95


def clamp(v):
    return min(1.0, max(0.0, v))


def grade(r, g, b):
    s = SATURATE
    r, g, b = (clamp((0.213 + 0.787 * s) * r + (0.715 - 0.715 * s) * g + (0.072 - 0.072 * s) * b),
               clamp((0.213 - 0.213 * s) * r + (0.715 + 0.285 * s) * g + (0.072 - 0.072 * s) * b),
               clamp((0.213 - 0.213 * s) * r + (0.715 - 0.715 * s) * g + (0.072 + 0.928 * s) * b))
    r, g, b = (clamp((c - 0.5) * CONTRAST + 0.5) for c in (r, g, b))
    return tuple(clamp(c * BRIGHTNESS) for c in (r, g, b))


def regrade_table(data, start, entries):
    for i in range(entries):
        at = start + 3 * i
        rgb = grade(*(data[at + k] / 255 for k in range(3)))
        data[at:at + 3] = bytes(round(c * 255) for c in rgb)
    return start + 3 * entries


def skip_sub_blocks(data, at):
    while data[at] != 0:
        at += data[at] + 1
    return at + 1


def bake(data):
    if data[:6] not in (b"GIF87a", b"GIF89a"):
        raise SystemExit("not a GIF file")
    flags = data[10]
    at = 13
    if flags & 0x80:
        at = regrade_table(data, at, 2 << (flags & 7))
    tables = 1 if flags & 0x80 else 0
    while True:
        kind = data[at]
        if kind == 0x3B:  # trailer
            return tables
        if kind == 0x21:  # extension: label, then sub-blocks
            at = skip_sub_blocks(data, at + 2)
        elif kind == 0x2C:  # image: descriptor, local table, LZW size, sub-blocks
            local = data[at + 9]
            at += 10
            if local & 0x80:
                at = regrade_table(data, at, 2 << (local & 7))
                tables += 1
            at = skip_sub_blocks(data, at + 1)
        else:
            raise SystemExit(f"unexpected GIF block 0x{kind:02x} at byte {at}")


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: bake-storm-look.py RAW.gif OUT.gif")
    with open(sys.argv[1], "rb") as f:
        data = bytearray(f.read())
    tables = bake(data)
    with open(sys.argv[2] + ".tmp", "wb") as f:
        f.write(data)
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])
    print(f"graded {tables} colour tables")


main()
