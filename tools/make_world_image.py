#!/usr/bin/env python3
"""Writes the paged earth's world image from Natural Earth's shaded relief.

The source is the public-domain Natural Earth I shaded-relief image that Debian's
python-cartopy-data ships (720 x 360 RGB, equirectangular from 180 W and 90 N). The image is
decoded and written again as a plain 8-bit RGB PNG without the source's text and
metadata chunks, under the name the paged earth's shell reads by default, with a note on
where it came from beside it. Standard library only; nothing is downloaded.

usage: make_world_image.py [SOURCE] [OUTPUT_FOLDER]
"""

import os
import struct
import sys
import zlib

DEFAULT_SOURCE = "/usr/share/cartopy/data/raster/natural_earth/50-natural-earth-1-downsampled.png"
DEFAULT_OUTPUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "Textures", "Globe"))
IMAGE_NAME = "world.topo.bathy.200407.3x4096x2048.png"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

NOTE = """World image of the paged earth's sea-level shell
================================================

{name}: {width} x {height} RGB, equirectangular, west edge at 180 W, top row at 90 N.

Source: Natural Earth I shaded relief (1:50m, downsampled), as shipped by Debian's
python-cartopy-data package ({source}). Natural Earth
data are in the public domain (https://www.naturalearthdata.com/about/terms-of-use/).

Written by tools/make_world_image.py: the image is decoded and stored again as a plain 8-bit
RGB PNG without the source's metadata. The pixels are unchanged.
"""


class PngError(Exception):
    pass


def read_chunks(data):
    if not data.startswith(PNG_SIGNATURE):
        raise PngError("not a PNG file")
    pos = len(PNG_SIGNATURE)
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise PngError("truncated chunk")
        yield kind, body
        pos += 12 + length
        if kind == b"IEND":
            return
    raise PngError("no IEND chunk")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_rgb(data):
    """Rows of an 8-bit RGB PNG without interlacing, as bytes."""
    header, compressed = None, []
    for kind, body in read_chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed.append(body)
    if header is None:
        raise PngError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 2 or interlace != 0:
        raise PngError("expected an 8-bit RGB image without interlacing")
    raw = zlib.decompress(b"".join(compressed))
    stride = width * 3
    if len(raw) != height * (stride + 1):
        raise PngError("image data of the wrong size")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 3] if x >= 3 else 0
            up = previous[x]
            upper_left = previous[x - 3] if x >= 3 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                line[x] = (line[x] + paeth(left, up, upper_left)) & 0xFF
            elif kind != 0:
                raise PngError("unknown row filter %d" % kind)
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def encode_rgb(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    return (PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(argv):
    source = argv[1] if len(argv) > 1 else DEFAULT_SOURCE
    output = argv[2] if len(argv) > 2 else DEFAULT_OUTPUT
    try:
        with open(source, "rb") as f:
            width, height, rows = decode_rgb(f.read())
    except (OSError, PngError, zlib.error) as e:
        print("make_world_image.py: %s: %s" % (source, e), file=sys.stderr)
        return 1
    os.makedirs(output, exist_ok=True)
    target = os.path.join(output, IMAGE_NAME)
    # Written beside the target and renamed, so an interrupted run leaves the old image.
    for path, content in ((target, encode_rgb(width, height, rows)),
                          (os.path.join(output, "README"),
                           NOTE.format(name=IMAGE_NAME, width=width, height=height, source=source).encode())):
        with open(path + ".tmp", "wb") as f:
            f.write(content)
        os.replace(path + ".tmp", path)
    print("wrote %s (%d x %d)" % (target, width, height))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
