#!/usr/bin/env python3
"""Writes small image files that promise huge pictures (or expand enormously)
into the directory given, for measuring what `vesk-capture --ocr` holds in memory.
Standard library only; the JPEG cases start from the swatch fixture."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SWATCH_JPG = os.path.join(HERE, "..", "tests", "fixtures", "images", "swatch.jpg")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, colour_type, channels, rows=None):
    """A PNG whose rows are all zero: compresses about 1000:1."""
    comp = zlib.compressobj(9)
    row = b"\0" * (1 + width * channels)
    data = []
    for _ in range(height if rows is None else rows):
        data.append(comp.compress(row))
    data.append(comp.flush())
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", b"".join(data)) + chunk(b"IEND", b"")


def jpeg_header(width, height, progressive=False):
    """The swatch's tables with a frame header promising width x height, cut off
    right after the start of the scan (about 150 bytes)."""
    data = open(SWATCH_JPG, "rb").read()
    sof = data.find(b"\xff\xc0")
    sos = data.find(b"\xff\xda")
    out = bytearray(data[: sos + 2 + struct.unpack(">H", data[sos + 2 : sos + 4])[0]])
    struct.pack_into(">HH", out, sof + 5, height, width)
    if progressive:
        out[sof + 1] = 0xC2
        end = sos + 2 + struct.unpack(">H", data[sos + 2 : sos + 4])[0]
        out[end - 2] = 0  # spectral selection 0..0: a DC scan
    return bytes(out)


def tiff(width, height):
    """An uncompressed 8-bit grey TIFF header whose one strip is missing."""
    entries = [
        (256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
        (273, 4, 1, 8 + 2 + 12 * 9 + 4), (277, 3, 1, 1), (278, 4, 1, height), (279, 4, 1, width * height),
    ]
    ifd = struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        ifd += struct.pack("<HHI", tag, typ, count) + (struct.pack("<HH", value, 0) if typ == 3 else struct.pack("<I", value))
    return b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + b"\0" * 64


def bmp(width, height):
    """A 24-bit BMP header with almost no pixel data."""
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + 16, 0, 0, 54) + info + b"\0" * 16


def gif(width, height):
    """A GIF whose screen and one image are width x height, with a scrap of data."""
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
            + b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02\x02\x44\x01\x00;")


def pnm(width, height):
    return b"P5\n%d %d\n255\n" % (width, height) + b"\0" * 64


CASES = {
    "png-14000-grey.png": lambda: png(14000, 14000, 0, 1),
    "png-14000-rgba.png": lambda: png(14000, 14000, 6, 4),
    "png-60000-header.png": lambda: png(60000, 60000, 2, 3, rows=4),
    "jpeg-65500-header.jpg": lambda: jpeg_header(65500, 65500),
    "jpeg-14000-header.jpg": lambda: jpeg_header(14000, 14000),
    "jpeg-12000-progressive.jpg": lambda: jpeg_header(12000, 12000, progressive=True),
    "tiff-14000-header.tif": lambda: tiff(14000, 14000),
    "bmp-14000-header.bmp": lambda: bmp(14000, 14000),
    "gif-12000-header.gif": lambda: gif(12000, 12000),
    "pnm-14000-header.pgm": lambda: pnm(14000, 14000),
}

if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for name, make in CASES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())
        print(name, os.path.getsize(os.path.join(out, name)))
