#!/usr/bin/env python3
"""Builds a ZIP archive for the cache tests and the unpack benchmark.

Usage: make_cache_zip.py OUTPUT < spec.json

The spec is a JSON object:
  {"zip64": bool,            # every record in ZIP64 form (sizes, offsets, end records)
   "entries": [ENTRY, ...]}  # written in this order
ENTRY:
  {"name": str,              # stored as given; may hold "\\u0000", "..", a leading "/"
   "data": str,              # UTF-8 content, or
   "random": int, "seed": int,  # that many pseudo-random, poorly compressible bytes
   "text": int,               # that many bytes of compressible text, seeded by "seed"
   "method": "stored" | "deflate" | "bzip2" | "zstd" | "encrypted" | int,
   "link": bool,              # marked as a symbolic link whose target is the content
   "folder": bool}            # folder attributes even without a trailing "/"

zstd entries are compressed with the zstd tool and their method field set to
93, the number ZIP gives Zstandard; an integer method stores the content
unchanged under that method number, which is how an archive with a method no
reader supports is made. Encrypted entries are added by the zip tool with a
password (traditional PKWARE encryption).
"""

import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

PATCHED_METHODS = {"zstd": 93}


def content_of(entry):
    if "data" in entry:
        return entry["data"].encode("utf-8")
    seed = entry.get("seed", 0)
    if "random" in entry:
        return random.Random(seed).randbytes(entry["random"])
    if "text" in entry:
        rng = random.Random(seed)
        words = [b"razoriv", b"cache", b"map", b"tile", b"sprite", b"sound", b"0123", b"model", b"\n"]
        out = bytearray()
        while len(out) < entry["text"]:
            out += rng.choice(words) + b" "
        return bytes(out[: entry["text"]])
    return b""


def zstd_frame(data):
    return subprocess.run(["zstd", "-q", "-c", "-3"], input=data, stdout=subprocess.PIPE, check=True).stdout


def put(zf, info, payload, zip64):
    with zf.open(info, "w", force_zip64=zip64) as f:
        f.write(payload)


def write_python_entry(zf, entry, patches, zip64):
    data = content_of(entry)
    method = entry.get("method", "deflate")
    info = zipfile.ZipInfo("placeholder", date_time=(2024, 1, 1, 0, 0, 0))
    # Set after construction: the constructor would cut the name at a NUL.
    info.filename = entry["name"]
    if entry.get("link"):
        info.external_attr = 0o120777 << 16
    elif entry["name"].endswith("/") or entry.get("folder"):
        info.external_attr = (0o40755 << 16) | 0x10
    else:
        info.external_attr = 0o100644 << 16
    if method in ("stored", "deflate", "bzip2"):
        info.compress_type = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED,
                              "bzip2": zipfile.ZIP_BZIP2}[method]
        put(zf, info, data, zip64)
        return
    number = PATCHED_METHODS.get(method, method)
    if not isinstance(number, int):
        raise SystemExit(f"unknown method {method!r}")
    payload = zstd_frame(data) if method == "zstd" else data
    info.compress_type = zipfile.ZIP_STORED
    put(zf, info, payload, zip64)
    # The central directory is written from `info` at close; the local header
    # is already on disk and is patched afterwards.
    info.compress_type = number
    info.CRC = zlib.crc32(data)
    info.file_size = len(data)
    patches.append((info.header_offset, number, info.CRC, len(data)))


def patch_local_headers(path, patches):
    with open(path, "r+b") as f:
        for offset, method, crc, size in patches:
            f.seek(offset)
            header = f.read(30)
            name_len, extra_len = struct.unpack("<HH", header[26:30])
            f.seek(offset + 8)
            f.write(struct.pack("<H", method))
            f.seek(offset + 14)
            f.write(struct.pack("<I", crc))
            (small_size,) = struct.unpack("<I", header[22:26])
            if small_size == 0xFFFFFFFF:
                # ZIP64 extra field: id, length, uncompressed size, compressed size.
                f.seek(offset + 30 + name_len)
                extra = f.read(extra_len)
                pos = 0
                while pos + 4 <= len(extra):
                    tag, length = struct.unpack("<HH", extra[pos:pos + 4])
                    if tag == 1:
                        f.seek(offset + 30 + name_len + pos + 4)
                        f.write(struct.pack("<Q", size))
                        break
                    pos += 4 + length
            else:
                f.seek(offset + 22)
                f.write(struct.pack("<I", size))


def add_encrypted(path, entry):
    with tempfile.TemporaryDirectory() as work:
        target = os.path.join(work, entry["name"])
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(content_of(entry))
        subprocess.run(["zip", "-q", "-P", "secret", os.path.abspath(path), entry["name"]], cwd=work, check=True)


def main():
    output = sys.argv[1]
    spec = json.load(sys.stdin)
    if spec.get("zip64"):
        zipfile.ZIP64_LIMIT = 0
        zipfile.ZIP_FILECOUNT_LIMIT = 0
    entries = spec["entries"]
    if os.path.exists(output):
        os.remove(output)
    i = 0
    while i < len(entries):
        if entries[i].get("method") == "encrypted":
            if not os.path.exists(output):
                # The zip tool needs a ZIP to add to; start from the empty archive.
                zipfile.ZipFile(output, "w").close()
            add_encrypted(output, entries[i])
            i += 1
            continue
        patches = []
        with zipfile.ZipFile(output, "a", allowZip64=True) as zf:
            while i < len(entries) and entries[i].get("method") != "encrypted":
                write_python_entry(zf, entries[i], patches, bool(spec.get("zip64")))
                i += 1
        patch_local_headers(output, patches)
    if not os.path.exists(output):
        zipfile.ZipFile(output, "w").close()


if __name__ == "__main__":
    main()
