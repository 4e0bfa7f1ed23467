#!/usr/bin/env python3
"""Writes a ZIP of a folder to standard output the way Python's zipfile does
when its output cannot seek (a pipe): every entry gets a data descriptor
(general-purpose flag bit 3), stored entries included.

Usage: zip_stream_writer.py FOLDER [--unsafe-first] | cat > archive.zip

Files ending in ".txt" are stored, everything else deflated. With
--unsafe-first the archive starts with entries whose names must never be
written: one holding a NUL, one climbing out, one absolute.
"""

import os
import sys
import zipfile


def main():
    folder = sys.argv[1]
    out = sys.stdout.buffer
    if out.seekable():
        raise SystemExit("standard output must be a pipe")
    with zipfile.ZipFile(out, "w") as zf:
        if "--unsafe-first" in sys.argv[2:]:
            for name in ("nul\0/../../evil.txt", "../evil.txt", "/tmp/evil-absolute.txt"):
                info = zipfile.ZipInfo("placeholder", date_time=(2024, 1, 1, 0, 0, 0))
                info.filename = name  # the constructor would cut the name at the NUL
                info.compress_type = zipfile.ZIP_DEFLATED
                zf.writestr(info, b"evil " * 4000)
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                method = zipfile.ZIP_STORED if name.endswith(".txt") else zipfile.ZIP_DEFLATED
                zf.write(path, os.path.relpath(path, folder), compress_type=method)


if __name__ == "__main__":
    main()
