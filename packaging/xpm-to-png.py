#!/usr/bin/env python3
"""Writes the window's XPM icon as a square PNG of the given size, for the desktop's icon theme.

    xpm-to-png.py ICON.xpm SIZE OUTPUT.png

The icon is pixel art, so it is scaled by nearest neighbour: no colour is made up. Only what the
window's icon uses is read (colours as #RRGGBB or None); anything else fails loudly rather than
giving a wrong picture. The PNG holds no time or text, so the same icon gives the same bytes.
"""
import re
import struct
import sys
import zlib


def read_xpm(path):
    with open(path, encoding="ascii") as source:
        strings = re.findall(r'"((?:[^"\\]|\\.)*)"', source.read())
    if not strings:
        raise ValueError(f"{path}: no XPM strings")
    width, height, colours, chars = (int(value) for value in strings[0].split()[:4])
    palette = {}
    for line in strings[1:1 + colours]:
        key, rest = line[:chars], line[chars:].split()
        if "c" not in rest:
            raise ValueError(f"{path}: colour {key!r} has no 'c' value")
        value = rest[rest.index("c") + 1]
        if value.lower() == "none":
            palette[key] = (0, 0, 0, 0)
        elif re.fullmatch(r"#[0-9A-Fa-f]{6}", value):
            palette[key] = tuple(int(value[i:i + 2], 16) for i in (1, 3, 5)) + (255,)
        else:
            raise ValueError(f"{path}: colour {value!r} of {key!r} is not #RRGGBB or None")
    rows = strings[1 + colours:1 + colours + height]
    if len(rows) != height or any(len(row) != width * chars for row in rows):
        raise ValueError(f"{path}: the pixels are not {width}x{height}")
    return [[palette[row[x * chars:(x + 1) * chars]] for x in range(width)] for row in rows]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(pixels, size):
    height, width = len(pixels), len(pixels[0])
    raw = bytearray()
    for y in range(size):
        source = pixels[y * height // size]
        raw.append(0)  # no filter on the line
        for x in range(size):
            raw.extend(source[x * width // size])
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def main(arguments):
    if len(arguments) != 3 or not arguments[1].isdigit() or int(arguments[1]) < 1:
        sys.exit("usage: xpm-to-png.py ICON.xpm SIZE OUTPUT.png")
    pixels = read_xpm(arguments[0])
    with open(arguments[2], "wb") as target:
        target.write(png(pixels, int(arguments[1])))


if __name__ == "__main__":
    main(sys.argv[1:])
