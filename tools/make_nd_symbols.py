#!/usr/bin/python3
"""Draws the navigation display's symbol sheet with Cairo (python3-cairo) and stores it as a
PNG with Pillow:

    /usr/bin/python3 tools/make_nd_symbols.py [--check] [DATA_FOLDER]

writes Aircraft/Instruments/Textures/nd-symbols.png, 256 x 256 RGBA: 8 x 8 cells of 32 px.
A cell is named by the texel (u, v) of its lower-left corner, v counting upward from the
bottom edge as the display's texture coordinates do. Symbols are white (the display tints
them with the definition's colour) on a clear ground; the row v = 224 holds:

  (0, 224)    airport, a ring with four runway ticks;
  (32, 224)   VOR, a hexagon with a centre dot;
  (64, 224)   NDB, a ring of dots around a dot;
  (96, 224)   fix, an open triangle;
  (128, 224)  route waypoint, a four-pointed star;
  (160, 224)  traffic, an aircraft pointing up (the display turns it to the heading);
  (192, 224)  TCAS threat, a filled diamond;
  (224, 224)  a filled square (runway ends and script symbols).

--check fails when the file on disk holds other pixels than this script draws.
"""

import math
import os
import sys

import cairo
from PIL import Image

SIZE = 256
CELL = 32


def in_cell(c, u, v):
    """Origin at the centre of the cell whose lower-left texel is (u, v); unit the half
    cell, y upward."""
    c.save()
    c.translate(u + CELL / 2, SIZE - v - CELL / 2)
    c.scale(CELL / 2, -CELL / 2)
    c.set_source_rgb(1, 1, 1)


def airport(c):
    c.set_line_width(0.16)
    c.arc(0, 0, 0.5, 0, 2 * math.pi)
    c.stroke()
    for k in range(4):
        a = k * math.pi / 2
        c.move_to(0.5 * math.cos(a), 0.5 * math.sin(a))
        c.line_to(0.85 * math.cos(a), 0.85 * math.sin(a))
    c.stroke()


def vor(c):
    c.set_line_width(0.14)
    for k in range(6):
        a = k * math.pi / 3
        (c.move_to if k == 0 else c.line_to)(0.7 * math.cos(a), 0.7 * math.sin(a))
    c.close_path()
    c.stroke()
    c.arc(0, 0, 0.14, 0, 2 * math.pi)
    c.fill()


def ndb(c):
    c.arc(0, 0, 0.16, 0, 2 * math.pi)
    c.fill()
    for k in range(10):
        a = k * math.pi / 5
        c.arc(0.62 * math.cos(a), 0.62 * math.sin(a), 0.09, 0, 2 * math.pi)
        c.fill()


def fix(c):
    c.set_line_width(0.16)
    c.move_to(0, 0.7)
    c.line_to(0.62, -0.45)
    c.line_to(-0.62, -0.45)
    c.close_path()
    c.stroke()


def waypoint(c):
    for k in range(8):
        a = math.pi / 2 + k * math.pi / 4
        r = 0.85 if k % 2 == 0 else 0.25
        (c.move_to if k == 0 else c.line_to)(r * math.cos(a), r * math.sin(a))
    c.close_path()
    c.fill()


def traffic(c):
    # Fuselage, wings and tail of an aircraft flying up the cell.
    c.rectangle(-0.1, -0.7, 0.2, 1.5)
    c.rectangle(-0.75, 0.0, 1.5, 0.2)
    c.rectangle(-0.3, -0.7, 0.6, 0.15)
    c.fill()


def threat(c):
    c.move_to(0, 0.75)
    c.line_to(0.75, 0)
    c.line_to(0, -0.75)
    c.line_to(-0.75, 0)
    c.close_path()
    c.fill()


def square(c):
    c.rectangle(-0.8, -0.8, 1.6, 1.6)
    c.fill()


def sheet():
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
    c = cairo.Context(s)
    for k, draw in enumerate((airport, vor, ndb, fix, waypoint, traffic, threat, square)):
        in_cell(c, k * CELL, SIZE - CELL)
        draw(c)
        c.restore()
    s.flush()
    data = bytes(s.get_data())
    # Cairo keeps premultiplied native-endian ARGB.
    return Image.frombuffer("RGBA", (SIZE, SIZE), data, "raw", "BGRa", s.get_stride(), 1)


def main(argv):
    check = "--check" in argv
    args = [a for a in argv[1:] if a != "--check"]
    data = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
    path = os.path.join(data, "Aircraft", "Instruments", "Textures", "nd-symbols.png")
    image = sheet()
    if check:
        try:
            on_disk = Image.open(path).convert("RGBA")
        except OSError as e:
            print(f"{path}: {e}")
            return 1
        if on_disk.tobytes() != image.tobytes():
            print(f"{path} differs from what tools/make_nd_symbols.py draws")
            return 1
        return 0
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path)
    print(f"wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
