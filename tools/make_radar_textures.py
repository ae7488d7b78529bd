#!/usr/bin/python3
"""Draws the radar display's symbol sheet with Cairo (python3-cairo) and stores it as an SGI
image with Pillow:

    /usr/bin/python3 tools/make_radar_textures.py [--check] [DATA_FOLDER]

writes Aircraft/Instruments/Textures/wxecho.rgb, 512 x 512 RGBA: 8 x 8 cells of 64 px, each
named by the texture coordinate (s, t) of its lower-left corner (t grows upward):

  (0.375, 0.375)  traffic target, a filled white diamond;
  (0, 0.375)      traffic heading line, from the centre to the top edge;
  (0.25, 0.375)   own-ship heading marker, a line from the centre to the top edge with a
                  small aircraft at the centre;
  (0.125, 0.375)  TACAN station, a hexagon with a dot;
  (s, t)          TCAS threats: t = 0.875 - 0.125 x level (levels 0 to 3: open cyan diamond,
                  filled cyan diamond, amber circle, red square); s = 0.5 level flight,
                  0.625 descending (arrow down on the right), 0.75 climbing (arrow up).

Everything else is clear. --check fails when the file on disk holds other pixels than this
script draws.
"""

import math
import os
import sys

import cairo
from PIL import Image

SIZE = 512
CELL = SIZE // 8

CYAN = (0.0, 1.0, 1.0)
AMBER = (1.0, 0.6, 0.0)
RED = (1.0, 0.0, 0.0)
WHITE = (1.0, 1.0, 1.0)


def in_cell(c, s, t):
    """Origin at the centre of cell (s, t), unit the half cell, y upward."""
    col = round(s * 8)
    row_from_top = 7 - round(t * 8)
    c.save()
    c.translate(col * CELL + CELL / 2, row_from_top * CELL + CELL / 2)
    c.scale(CELL / 2, -CELL / 2)


def target(c):
    c.move_to(0, 0.5)
    c.line_to(0.5, 0)
    c.line_to(0, -0.5)
    c.line_to(-0.5, 0)
    c.close_path()
    c.set_source_rgb(*WHITE)
    c.fill()


def heading_line(c):
    c.set_source_rgb(*WHITE)
    c.rectangle(-0.05, 0, 0.1, 1)
    c.fill()


def heading_marker(c):
    c.set_source_rgb(*WHITE)
    c.rectangle(-0.03, 0, 0.06, 1)
    c.fill()
    # A small aircraft: fuselage, wings and tail.
    c.rectangle(-0.05, -0.25, 0.1, 0.45)
    c.rectangle(-0.3, 0.0, 0.6, 0.08)
    c.rectangle(-0.12, -0.25, 0.24, 0.06)
    c.fill()


def tacan(c):
    c.set_source_rgb(*WHITE)
    c.set_line_width(0.08)
    for k in range(6):
        a = math.pi / 6 + k * math.pi / 3
        (c.move_to if k == 0 else c.line_to)(0.45 * math.cos(a), 0.45 * math.sin(a))
    c.close_path()
    c.stroke()
    c.arc(0, 0, 0.08, 0, 2 * math.pi)
    c.fill()


def threat(c, level, trend):
    if level <= 1:
        c.set_source_rgb(*CYAN)
        c.move_to(0, 0.4)
        c.line_to(0.4, 0)
        c.line_to(0, -0.4)
        c.line_to(-0.4, 0)
        c.close_path()
        if level == 0:
            c.set_line_width(0.08)
            c.stroke()
        else:
            c.fill()
    elif level == 2:
        c.set_source_rgb(*AMBER)
        c.arc(0, 0, 0.38, 0, 2 * math.pi)
        c.fill()
    else:
        c.set_source_rgb(*RED)
        c.rectangle(-0.36, -0.36, 0.72, 0.72)
        c.fill()
    if trend:
        # The vertical trend arrow right of the symbol.
        c.rectangle(0.62, -0.35, 0.1, 0.7)
        c.fill()
        tip = 0.6 * trend
        c.move_to(0.5, 0.35 * trend)
        c.line_to(0.84, 0.35 * trend)
        c.line_to(0.67, tip + 0.15 * trend)
        c.close_path()
        c.fill()


def sheet():
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
    c = cairo.Context(s)
    for (cell_s, cell_t), draw in (((0.375, 0.375), target), ((0.0, 0.375), heading_line),
                                   ((0.25, 0.375), heading_marker), ((0.125, 0.375), tacan)):
        in_cell(c, cell_s, cell_t)
        draw(c)
        c.restore()
    for level in range(4):
        for cell_s, trend in ((0.5, 0), (0.625, -1), (0.75, 1)):
            in_cell(c, cell_s, 0.875 - 0.125 * level)
            threat(c, level, trend)
            c.restore()
    s.flush()
    data = bytes(s.get_data())
    # Cairo keeps premultiplied native-endian ARGB.
    return Image.frombuffer("RGBA", (SIZE, SIZE), data, "raw", "BGRa", s.get_stride(), 1)


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    data = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
    path = os.path.join(data, "Aircraft", "Instruments", "Textures", "wxecho.rgb")
    image = sheet()
    if check:
        try:
            with Image.open(path) as old:
                if old.mode == image.mode and old.size == image.size and old.tobytes() == image.tobytes():
                    return 0
        except OSError:
            pass
        print("make_radar_textures.py: %s is not current; run tools/make_radar_textures.py" % path, file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path + ".tmp", format="SGI")
    os.replace(path + ".tmp", path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
