#!/usr/bin/env python3
"""Rewrites an archive written by Info-ZIP's zip on Linux into the layout
Info-ZIP's zip writes on Windows, for names that are not plain ASCII.

Usage: windows_info_zip_layout.py INPUT OUTPUT [VARIANT]

No Windows writer runs here, and zip on Linux never writes the Unicode Path
extra field (0x7075), whatever the locale. So the bytes are the Linux
writer's, entry by entry and content untouched, with what the Windows build
does differently put in by hand:
- each stored name is in code page 437, the OEM code page of a western
  Windows; characters it lacks become "_" (what the real writer puts there
  depends on the machine's code page);
- "version made by" names MS-DOS/FAT (0) and the external attributes are
  DOS ones (0x10 folder, 0x20 file);
- the Unix extra field ("ux", 0x7875) goes, the timestamp one ("UT",
  0x5455) stays as the Linux writer made it;
- a name that is not plain ASCII gets a Unicode Path extra field in its
  local and its central header: version 1, the CRC-32 of the stored name,
  then the name in UTF-8;
- local header offsets and the end record follow the new lengths.

VARIANT bends the Unicode Path field the way damaged or odd archives do:
  windows              as above (the default)
  wrong_name_crc       its CRC-32 is not that of the stored name
  version_2            its version byte is 2
  nul_in_name          its UTF-8 name holds a NUL after the first character
  central_only         only the central header carries it
  local_names_other    the local header's field names "other.txt" instead
  chained              two fields: the first names "first.txt" (CRC-32 of the
                       stored name), the second the UTF-8 name with the
                       CRC-32 of "first.txt"
"""

import struct
import sys
import zlib

UNICODE_PATH = 0x7075
UNIX_EXTRA = 0x7875


def cp437(name):
    out = bytearray()
    for c in name:
        try:
            out += c.encode("cp437")
        except UnicodeEncodeError:
            out += b"_"
    return bytes(out)


def fields(extra):
    out = []
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, pos)
        out.append((tag, extra[pos + 4:pos + 4 + size]))
        pos += 4 + size
    return out


def joined(fs):
    return b"".join(struct.pack("<HH", tag, len(data)) + data for tag, data in fs)


def unicode_path(stored, utf8, variant, where):
    if variant == "central_only" and where == "local":
        return []
    version = 2 if variant == "version_2" else 1
    crc = zlib.crc32(stored)
    if variant == "wrong_name_crc":
        crc ^= 0x5A5A5A5A
    if variant == "nul_in_name":
        utf8 = utf8[:1] + b"\0" + utf8[1:]
    if variant == "local_names_other" and where == "local":
        utf8 = b"other.txt"
    if variant == "chained":
        first = b"first.txt"
        return [(UNICODE_PATH, bytes([1]) + struct.pack("<I", crc) + first),
                (UNICODE_PATH, bytes([1]) + struct.pack("<I", zlib.crc32(first)) + utf8)]
    return [(UNICODE_PATH, bytes([version]) + struct.pack("<I", crc) + utf8)]


def main():
    source, target = sys.argv[1], sys.argv[2]
    variant = sys.argv[3] if len(sys.argv) > 3 else "windows"
    data = open(source, "rb").read()
    end = data.rindex(b"PK\x05\x06")
    (_, _, _, count, _, central_size, central_offset, comment_size) = struct.unpack_from("<IHHHHIIH", data, end)
    comment = data[end + 22:end + 22 + comment_size]

    records = []
    pos = central_offset
    for _ in range(count):
        header = list(struct.unpack_from("<IHHHHHHIIIHHHHHII", data, pos))
        name_size, extra_size, comment_size_entry = header[10], header[11], header[12]
        name = data[pos + 46:pos + 46 + name_size]
        extra = data[pos + 46 + name_size:pos + 46 + name_size + extra_size]
        entry_comment = data[pos + 46 + name_size + extra_size:pos + 46 + name_size + extra_size + comment_size_entry]
        records.append((header, name, extra, entry_comment))
        pos += 46 + name_size + extra_size + comment_size_entry

    # Each entry's local header, content and data descriptor run up to the
    # next entry's local header, or to the central directory.
    starts = sorted(r[0][16] for r in records) + [central_offset]
    span_end = {start: starts[i + 1] for i, start in enumerate(starts[:-1])}

    out = bytearray()
    central = bytearray()
    for header, name, extra, entry_comment in records:
        text = name.decode("utf-8")
        stored = cp437(text)
        ascii_only = all(c < 0x80 for c in name)
        offset = header[16]
        local = list(struct.unpack_from("<IHHHHHIIIHH", data, offset))
        local_name_size, local_extra_size = local[9], local[10]
        local_extra = data[offset + 30 + local_name_size:offset + 30 + local_name_size + local_extra_size]
        rest = data[offset + 30 + local_name_size + local_extra_size:span_end[offset]]

        local_fields = [f for f in fields(local_extra) if f[0] != UNIX_EXTRA]
        central_fields = [f for f in fields(extra) if f[0] != UNIX_EXTRA]
        if not ascii_only:
            local_fields += unicode_path(stored, name, variant, "local")
            central_fields += unicode_path(stored, name, variant, "central")
        new_local_extra = joined(local_fields)
        new_central_extra = joined(central_fields)

        local[2] &= ~0x0800  # no UTF-8 flag
        local[9], local[10] = len(stored), len(new_local_extra)
        new_offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", *local) + stored + new_local_extra + rest

        folder = text.endswith("/")
        header[1] = 30  # made by: MS-DOS/FAT, Zip 3.0
        header[3] &= ~0x0800
        header[10], header[11] = len(stored), len(new_central_extra)
        header[15] = 0x10 if folder else 0x20
        header[16] = new_offset
        central += struct.pack("<IHHHHHHIIIHHHHHII", *header) + stored + new_central_extra + entry_comment

    new_central_offset = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), new_central_offset, len(comment))
    out += comment
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
