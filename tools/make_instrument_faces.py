#!/usr/bin/python3
"""Draws the faces of the petrel's cockpit instruments with Cairo (python3-cairo):

    /usr/bin/python3 tools/make_instrument_faces.py [--check] [DATA_FOLDER]

writes, into Aircraft/petrel/Models/ of the data folder (beside the model that maps them),

  instrument-faces.png    1024 x 512, eight cells of 256 px: airspeed, attitude ring, altimeter,
                tachometer / turn coordinator, heading bezel, vertical speed and four small
                gauges of 128 px (left and right fuel, oil pressure, ammeter), and a white
                patch in the top right corner for the needles;
  instrument-compass.png  256 x 256, the heading indicator's turning card;
  instrument-horizon.png  256 x 512, the attitude indicator's sky and ground with its pitch marks,
                120 degrees of pitch from the bottom to the top (the card shows 40 of them).

The scales are the needles' angles of tools/make_aircraft_model.py (SCALES below is the one
table both read): an angle is in degrees clockwise from twelve o'clock. Every face keeps a
black ring free of marks between 0.45 and 0.66 of its radius, where only the needles pass,
so that a picture of the panel shows where a needle points.

--check decodes the files on disk and fails when their pixels differ from what this script
draws (the PNG's compression may differ between zlib versions; the pixels may not).
"""

import math
import os
import struct
import sys
import zlib

import cairo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from instrument_scales import SCALES, angle_of  # noqa: E402
from texture_drawing import png_bytes  # noqa: E402

WHITE = (0.95, 0.95, 0.92)
FACE = (0.05, 0.05, 0.06)
FREE_INNER, FREE_OUTER = 0.45, 0.66


def surface(width, height):
    s = cairo.ImageSurface(cairo.FORMAT_RGB24, width, height)
    c = cairo.Context(s)
    c.set_source_rgb(0.18, 0.18, 0.19)
    c.paint()
    return s, c


def dial(c, cx, cy, r):
    """A black face with a thin grey bezel; the context's origin moves to the centre and its
    unit becomes the radius."""
    c.save()
    c.translate(cx, cy)
    c.scale(r, r)
    c.set_source_rgb(0.3, 0.3, 0.32)
    c.arc(0, 0, 1.0, 0, 2 * math.pi)
    c.fill()
    c.set_source_rgb(*FACE)
    c.arc(0, 0, 0.94, 0, 2 * math.pi)
    c.fill()


def polar(deg, radius):
    a = math.radians(deg)
    return radius * math.sin(a), -radius * math.cos(a)


def tick(c, deg, r0, r1, width, colour=WHITE):
    c.set_source_rgb(*colour)
    c.set_line_width(width)
    c.move_to(*polar(deg, r0))
    c.line_to(*polar(deg, r1))
    c.stroke()


def arc_band(c, deg0, deg1, r0, r1, colour):
    c.set_source_rgb(*colour)
    c.set_line_width(r1 - r0)
    c.arc(0, 0, (r0 + r1) / 2, math.radians(deg0 - 90), math.radians(deg1 - 90))
    c.stroke()


def label(c, text, x, y, size, colour=WHITE):
    c.set_source_rgb(*colour)
    c.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    c.set_font_size(size)
    ext = c.text_extents(text)
    c.move_to(x - ext.x_bearing - ext.width / 2, y - ext.y_bearing - ext.height / 2)
    c.show_text(text)


def number_ring(c, scale, values, text, radius=0.76, size=0.15):
    for v in values:
        x, y = polar(angle_of(scale, v), radius)
        label(c, text(v), x, y, size)


def airspeed(c):
    s = "airspeed"
    for lo, hi, colour, r0, r1 in ((40, 85, WHITE, 0.84, 0.88), (48, 129, (0.1, 0.75, 0.2), 0.88, 0.93),
                                   (129, 163, (0.95, 0.8, 0.1), 0.88, 0.93)):
        arc_band(c, angle_of(s, lo), angle_of(s, hi), r0, r1, colour)
    tick(c, angle_of(s, 163), 0.82, 0.94, 0.035, (0.9, 0.1, 0.1))
    for kt in range(40, 201, 5):
        tick(c, angle_of(s, kt), 0.87 if kt % 10 else 0.83, 0.93, 0.02 if kt % 10 else 0.03)
    number_ring(c, s, range(40, 201, 20), str, radius=0.735, size=0.13)
    label(c, "KNOTS", 0, 0.32, 0.1)


def altimeter(c):
    s = "altimeter-100"
    for ft in range(0, 1000, 20):
        tick(c, angle_of(s, ft), 0.87 if ft % 100 else 0.83, 0.93, 0.02 if ft % 100 else 0.035)
    number_ring(c, s, range(0, 1000, 100), lambda v: str(v // 100), radius=0.74, size=0.15)
    label(c, "ALT", 0, -0.3, 0.1)
    label(c, "100 FT", 0, 0.32, 0.08)


def vertical_speed(c):
    s = "vertical-speed"
    for fpm in range(-2000, 2001, 100):
        tick(c, angle_of(s, fpm), 0.87 if fpm % 500 else 0.83, 0.93, 0.02 if fpm % 500 else 0.035)
    number_ring(c, s, range(-2000, 2001, 500), lambda v: str(abs(v) // 100), radius=0.735, size=0.13)
    label(c, "UP", -0.25, -0.25, 0.09)
    label(c, "DN", -0.25, 0.25, 0.09)
    label(c, "100 FT/MIN", 0.2, 0.0, 0.07)


def tachometer(c):
    s = "tachometer"
    arc_band(c, angle_of(s, 2100), angle_of(s, 2700), 0.86, 0.93, (0.1, 0.75, 0.2))
    tick(c, angle_of(s, 2700), 0.8, 0.94, 0.035, (0.9, 0.1, 0.1))
    for rpm in range(0, 3501, 100):
        tick(c, angle_of(s, rpm), 0.87 if rpm % 500 else 0.83, 0.93, 0.02 if rpm % 500 else 0.035)
    number_ring(c, s, range(0, 3501, 500), lambda v: str(v // 100), radius=0.735, size=0.13)
    label(c, "RPM", 0, 0.3, 0.1)
    label(c, "x100", 0, 0.42, 0.08)


def attitude_ring(c):
    # The bank scale round the card: marks at 10, 20, 30, 60 and 90 degrees each side.
    for deg in (-90, -60, -30, -20, -10, 10, 20, 30, 60, 90):
        tick(c, deg, 0.86 if abs(deg) in (10, 20) else 0.8, 0.94, 0.03)
    c.set_source_rgb(*WHITE)
    c.move_to(0, -0.8)
    c.line_to(-0.06, -0.93)
    c.line_to(0.06, -0.93)
    c.close_path()
    c.fill()


def turn_coordinator(c):
    # The wings' level marks and the standard-rate marks (20 degrees) each side.
    for deg in (-110, -70, 70, 110):
        tick(c, deg, 0.7, 0.9, 0.05)
    label(c, "L", -0.72, 0.36, 0.13)
    label(c, "R", 0.72, 0.36, 0.13)
    label(c, "2 MIN", 0, -0.55, 0.09)
    # The ball's glass tube.
    c.set_source_rgb(0.55, 0.55, 0.5)
    c.rectangle(-0.42, 0.55, 0.84, 0.16)
    c.fill()
    c.set_source_rgb(*FACE)
    c.set_line_width(0.015)
    for x in (-0.1, 0.1):
        c.move_to(x, 0.55)
        c.line_to(x, 0.71)
        c.stroke()


def heading_bezel(c):
    # Marks every 45 degrees on the fixed ring outside the card.
    for deg in range(0, 360, 45):
        tick(c, deg, 0.9, 0.97, 0.035, (0.95, 0.6, 0.1))


def small_gauge(c, scale, marks, text, title, green=None):
    if green:
        arc_band(c, angle_of(scale, green[0]), angle_of(scale, green[1]), 0.84, 0.92, (0.1, 0.75, 0.2))
    for v in marks:
        tick(c, angle_of(scale, v), 0.78, 0.93, 0.05)
        x, y = polar(angle_of(scale, v), 0.68)
        label(c, text(v), x, y + 0.1, 0.2)
    label(c, title, 0, 0.55, 0.18)


def faces_png():
    s, c = surface(1024, 512)
    cells = [(0, 0, airspeed), (1, 0, attitude_ring), (2, 0, altimeter), (3, 0, tachometer),
             (0, 1, turn_coordinator), (1, 1, heading_bezel), (2, 1, vertical_speed)]
    for col, row, draw in cells:
        dial(c, 128 + 256 * col, 128 + 256 * row, 126)
        draw(c)
        c.restore()
    smalls = [(0, 0, "fuel-left", (0, 10.5, 21), lambda v: {0: "E", 10.5: "1/2", 21: "F"}[v], "FUEL L", None),
              (1, 0, "fuel-right", (0, 10.5, 21), lambda v: {0: "E", 10.5: "1/2", 21: "F"}[v], "FUEL R", None),
              (0, 1, "oil-pressure", (0, 60, 115), lambda v: str(v), "OIL PSI", (60, 90)),
              (1, 1, "ammeter", (-60, 0, 60), lambda v: "%+d" % v if v else "0", "AMP", None)]
    for col, row, scale, marks, text, title, green in smalls:
        dial(c, 768 + 64 + 128 * col, 256 + 64 + 128 * row, 62)
        small_gauge(c, scale, marks, text, title, green)
        c.restore()
    # A white patch in the top right corner: the needles' and symbols' paint, which their
    # materials colour and light.
    c.set_source_rgb(1, 1, 1)
    c.rectangle(1012, 0, 12, 12)
    c.fill()
    return s


def compass_png():
    s, c = surface(256, 256)
    c.set_source_rgb(*FACE)
    c.paint()
    c.translate(128, 128)
    c.scale(127, 127)
    for deg in range(0, 360, 5):
        tick(c, deg, 0.85 if deg % 10 else 0.77, 0.97, 0.02 if deg % 10 else 0.035)
    names = {0: "N", 90: "E", 180: "S", 270: "W"}
    for deg in range(0, 360, 30):
        # The letters and numbers stand upright towards the centre, as on a card.
        c.save()
        c.rotate(math.radians(deg))
        label(c, names.get(deg, str(deg // 10)), 0, -0.62, 0.17 if deg in names else 0.14)
        c.restore()
    return s


def horizon_png():
    # 120 degrees of pitch over 512 rows (+60 at the top), the width the card's diameter;
    # the card shows 40 degrees across, so one degree is 512 / 120 rows and 256 / 40 columns
    # wide on the card.
    s, c = surface(256, 512)
    row = 512 / 120.0
    c.set_source_rgb(0.2, 0.45, 0.85)
    c.rectangle(0, 0, 256, 256)
    c.fill()
    c.set_source_rgb(0.45, 0.28, 0.12)
    c.rectangle(0, 256, 256, 256)
    c.fill()
    c.set_source_rgb(*WHITE)
    c.rectangle(0, 256 - 2, 256, 4)
    c.fill()
    for pitch in range(-30, 31, 5):
        if pitch == 0:
            continue
        y = 256 - pitch * row
        half = 40 if pitch % 10 == 0 else 20
        c.rectangle(128 - half, y - 1.5, 2 * half, 3)
        c.fill()
    return s


def rows_of(s):
    """The surface's pixels as RGB rows (Cairo keeps RGB24 as native-endian 32-bit words)."""
    s.flush()
    width, height, stride = s.get_width(), s.get_height(), s.get_stride()
    data = bytes(s.get_data())
    rows = []
    for y in range(height):
        words = struct.unpack("<%dI" % width, data[y * stride:y * stride + 4 * width])
        row = bytearray()
        for w in words:
            row += bytes(((w >> 16) & 255, (w >> 8) & 255, w & 255))
        rows.append(row)
    return width, height, rows


def decoded_pixels(path):
    """The filtered scanlines of a PNG written by png_bytes (one IDAT, filter 0 on every row)."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    return zlib.decompress(idat)


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    data = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
    folder = os.path.join(data, "Aircraft", "petrel", "Models")
    stale = []
    for name, draw in (("instrument-faces.png", faces_png), ("instrument-compass.png", compass_png),
                       ("instrument-horizon.png", horizon_png)):
        width, height, rows = rows_of(draw())
        path = os.path.join(folder, name)
        if check:
            raw = b"".join(b"\x00" + bytes(r) for r in rows)
            try:
                if decoded_pixels(path) != raw:
                    stale.append(path)
            except (OSError, zlib.error, struct.error):
                stale.append(path)
            continue
        os.makedirs(folder, exist_ok=True)
        with open(path + ".tmp", "wb") as f:
            f.write(png_bytes(width, height, rows))
        os.replace(path + ".tmp", path)
    for path in stale:
        print("out of date: %s (run tools/make_instrument_faces.py)" % path, file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
