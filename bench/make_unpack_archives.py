#!/usr/bin/env python3
"""Generates the cache archives of the unpack and first-install benchmarks.

Usage: make_unpack_archives.py WORK_DIR [install]

Writes WORK_DIR/tree (the files, about 560 MiB in 15,000 files in nested
folders, partly incompressible like packed game assets), then
WORK_DIR/deflate.zip (every entry deflated) and WORK_DIR/mixed.zip (entries
in turn deflated, zstd-compressed and stored), each about 400 MiB.

With "install", writes WORK_DIR/install.zip instead: a whole game cache of
about 1 GiB, every entry deflated, 15,000 files of the same kind (about
1.45 GiB unpacked) and a cache_version.txt, as the site publishes it for a
first install. Its tree is removed again once the archive is written.
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

FILES = 15000
TOTAL = 560 * 1024 * 1024
# Deflate keeps about 70 % of this data: the install archive comes to 1 GiB.
INSTALL_TOTAL = 1485 * 1024 * 1024
ZSTD_METHOD = 93


def make_pool(rng, size):
    # Alternating runs of random bytes and word text: deflate gets roughly
    # the 70 % a real game cache of packed textures and sounds gives.
    words = [b"tile", b"sprite", b"razoriv", b"sound", b"model", b"npc", b"map", b"0x1f", b"\n", b"item"]
    pool = bytearray()
    while len(pool) < size:
        pool += rng.randbytes(6144)
        text = bytearray()
        while len(text) < 4096:
            text += rng.choice(words) + b" "
        pool += text
    return bytes(pool[:size])


def file_sizes(rng, total):
    sizes = []
    for _ in range(FILES):
        roll = rng.random()
        if roll < 0.85:
            sizes.append(rng.randint(512, 32 * 1024))
        elif roll < 0.99:
            sizes.append(rng.randint(32 * 1024, 256 * 1024))
        else:
            sizes.append(rng.randint(1024 * 1024, 8 * 1024 * 1024))
    scale = total / sum(sizes)
    return [max(1, int(s * scale)) for s in sizes]


def relative_names(rng):
    names = []
    for i in range(FILES):
        depth = rng.randint(1, 4)
        parts = [f"{['maps', 'sprites', 'sounds', 'models', 'data'][i % 5]}"]
        parts += [f"d{rng.randint(0, 11):02d}" for _ in range(depth - 1)]
        names.append("/".join(parts) + f"/f{i:05d}.bin")
    return names


def write_tree(work, rng, total=TOTAL, folder="tree"):
    pool = make_pool(rng, 16 * 1024 * 1024)
    tree = os.path.join(work, folder)
    names = relative_names(rng)
    for name, size in zip(names, file_sizes(rng, total)):
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        start = rng.randrange(len(pool))
        data = (pool[start:] + pool)[:size] if start + size > len(pool) else pool[start:start + size]
        with open(path, "wb") as f:
            f.write(data)
    return tree, names


def zip_info(name, method):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.external_attr = 0o100644 << 16
    info.compress_type = method
    return info


def write_deflate(tree, names, output):
    with zipfile.ZipFile(output, "w", allowZip64=True) as zf:
        for name in names:
            with open(os.path.join(tree, name), "rb") as f:
                zf.writestr(zip_info(name, zipfile.ZIP_DEFLATED), f.read())


def write_mixed(tree, names, output):
    zstd_names = names[1::3]
    # One zstd process for all of them; it writes NAME.zst next to each file.
    for start in range(0, len(zstd_names), 500):
        batch = [os.path.join(tree, n) for n in zstd_names[start:start + 500]]
        subprocess.run(["zstd", "-q", "-f", "-3"] + batch, check=True)
    patches = []
    with zipfile.ZipFile(output, "w", allowZip64=True) as zf:
        for i, name in enumerate(names):
            with open(os.path.join(tree, name), "rb") as f:
                data = f.read()
            if i % 3 == 0:
                zf.writestr(zip_info(name, zipfile.ZIP_DEFLATED), data)
            elif i % 3 == 2:
                zf.writestr(zip_info(name, zipfile.ZIP_STORED), data)
            else:
                frame_path = os.path.join(tree, name) + ".zst"
                with open(frame_path, "rb") as f:
                    frame = f.read()
                os.remove(frame_path)
                info = zip_info(name, zipfile.ZIP_STORED)
                zf.writestr(info, frame)
                # Rewritten for the central directory, patched in the local header below.
                info.compress_type = ZSTD_METHOD
                info.CRC = zlib.crc32(data)
                info.file_size = len(data)
                patches.append((info.header_offset, info.CRC, len(data)))
    with open(output, "r+b") as f:
        for offset, crc, size in patches:
            f.seek(offset + 8)
            f.write(struct.pack("<H", ZSTD_METHOD))
            f.seek(offset + 14)
            f.write(struct.pack("<I", crc))
            f.seek(offset + 22)
            f.write(struct.pack("<I", size))


def write_install(work):
    rng = random.Random(20240602)
    tree, names = write_tree(work, rng, INSTALL_TOTAL, "install-tree")
    with open(os.path.join(tree, "cache_version.txt"), "w") as f:
        f.write("bench-1\n")
    # Written beside its final name: an interrupted run leaves no archive
    # that the benchmark would take for a whole one.
    output = os.path.join(work, "install.zip")
    write_deflate(tree, names + ["cache_version.txt"], output + ".part")
    os.replace(output + ".part", output)
    shutil.rmtree(tree)


def main():
    work = sys.argv[1]
    os.makedirs(work, exist_ok=True)
    if sys.argv[2:] == ["install"]:
        write_install(work)
        return
    rng = random.Random(20240601)
    tree, names = write_tree(work, rng)
    write_deflate(tree, names, os.path.join(work, "deflate.zip"))
    write_mixed(tree, names, os.path.join(work, "mixed.zip"))


if __name__ == "__main__":
    main()
