#!/usr/bin/python3
"""Draws the textures of the petrel's 2-D panel with Cairo (python3-cairo) and stores them as
SGI images with Pillow:

    /usr/bin/python3 tools/make_panel_textures.py [--check] [DATA_FOLDER]

writes, into the data folder,

  Aircraft/petrel/Panels/Textures/panel-bg.rgb   512 x 256, the panel's grey sheet;
  Aircraft/petrel/Panels/Textures/faces.rgb      1024 x 1024 RGBA, sixteen cells of 256 px
        (column, row from the top): 0,0 airspeed; 1,0 altimeter; 2,0 vertical speed; 3,0 turn
        coordinator; 0,1 attitude bezel; 1,1 heading bezel; 2,1 clock; 3,1 altimeter setting
        knob; 0,2 heading card; 1,2 turn coordinator aircraft; 2,2 long needle; 3,2 short
        needle; 0,3 the attitude indicator's fixed aircraft. Bezels, card, aircraft and
        needles are clear where the layers below show through; needles point to twelve
        o'clock from the cell's centre;
  Aircraft/petrel/Panels/Textures/horizon.rgb    256 x 512, the attitude card: 120 degrees of
        pitch from the bottom (-60) to the top (+60);
  Aircraft/Instruments/Textures/compass-ribbon.rgb  1024 x 256, the compass card in four rows
        of 64 px, each 240 degrees wide with the headings rising from right to left (the card
        is read from behind): from the top, rows starting at 0, 90, 180 and 270 degrees at
        the right edge.

The dials are those of the cockpit's faces (make_instrument_faces.py) and their needles follow
the same scales (instrument_scales.py). --check fails when the files on disk hold other pixels
than this script draws.
"""

import math
import os
import sys

import cairo
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_instrument_faces as faces  # noqa: E402

CELL = 256
CLEAR = (0, 0, 0, 0)
ORANGE = (0.95, 0.6, 0.1)


def surface(width, height, alpha):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32 if alpha else cairo.FORMAT_RGB24, width, height)
    return s, cairo.Context(s)


def image_of(s, alpha):
    """The surface as a Pillow image (Cairo keeps ARGB32 premultiplied, native-endian)."""
    s.flush()
    data = bytes(s.get_data())
    size = (s.get_width(), s.get_height())
    if alpha:
        return Image.frombuffer("RGBA", size, data, "raw", "BGRa", s.get_stride(), 1)
    return Image.frombuffer("RGB", size, data, "raw", "BGRX", s.get_stride(), 1)


def in_cell(c, col, row, radius=126):
    """Moves the origin to the centre of a cell and the unit to its radius."""
    c.save()
    c.translate(CELL * col + CELL / 2, CELL * row + CELL / 2)
    c.scale(radius, radius)


def ring(c, inner, outer, colour):
    c.set_source_rgb(*colour)
    c.new_path()
    c.arc(0, 0, outer, 0, 2 * math.pi)
    c.arc_negative(0, 0, inner, 2 * math.pi, 0)
    c.fill()


def needle(c, length, width, colour=faces.WHITE):
    c.set_source_rgb(*colour)
    c.move_to(-width / 2, 0.12)
    c.line_to(-width / 3, -length + 0.08)
    c.line_to(0, -length)
    c.line_to(width / 3, -length + 0.08)
    c.line_to(width / 2, 0.12)
    c.close_path()
    c.fill()
    c.set_source_rgb(0.25, 0.25, 0.25)
    c.arc(0, 0, 0.07, 0, 2 * math.pi)
    c.fill()


def aircraft_symbol(c, colour):
    c.set_source_rgb(*colour)
    c.rectangle(-0.55, -0.03, 0.4, 0.06)
    c.rectangle(0.15, -0.03, 0.4, 0.06)
    c.fill()
    c.arc(0, 0, 0.05, 0, 2 * math.pi)
    c.fill()


def clock_face(c):
    for minute in range(60):
        faces.tick(c, minute * 6, 0.88 if minute % 5 else 0.8, 0.93, 0.02 if minute % 5 else 0.04)
    faces.label(c, "UTC", 0, -0.45, 0.13)
    # The window the time is written in.
    c.set_source_rgb(0.12, 0.14, 0.12)
    c.rectangle(-0.62, -0.15, 1.24, 0.3)
    c.fill()


def knob(c):
    c.set_source_rgb(0.2, 0.2, 0.21)
    c.arc(0, 0, 0.9, 0, 2 * math.pi)
    c.fill()
    for k in range(24):
        faces.tick(c, k * 15, 0.75, 0.9, 0.05, (0.4, 0.4, 0.42))
    faces.label(c, "-", -0.42, 0, 0.5)
    faces.label(c, "+", 0.42, 0, 0.5)


def heading_card(c):
    c.set_source_rgb(*faces.FACE)
    c.arc(0, 0, 0.9, 0, 2 * math.pi)
    c.fill()
    for deg in range(0, 360, 5):
        faces.tick(c, deg, 0.78 if deg % 10 else 0.7, 0.88, 0.02 if deg % 10 else 0.035)
    names = {0: "N", 90: "E", 180: "S", 270: "W"}
    for deg in range(0, 360, 30):
        c.save()
        c.rotate(math.radians(deg))
        faces.label(c, names.get(deg, str(deg // 10)), 0, -0.56, 0.16 if deg in names else 0.13)
        c.restore()


def faces_image():
    s, c = surface(1024, 1024, True)
    c.set_source_rgba(*CLEAR)
    c.paint()
    # Dials: a black face in a grey bezel.
    for col, row, draw in ((0, 0, faces.airspeed), (1, 0, faces.altimeter), (2, 0, faces.vertical_speed),
                           (3, 0, faces.turn_coordinator), (2, 1, clock_face)):
        faces.dial(c, CELL * col + CELL / 2, CELL * row + CELL / 2, 126)
        draw(c)
        c.restore()
    # Bezels round a clear middle; the attitude indicator's square case hides the corners of
    # its turning card.
    c.set_source_rgb(0.1, 0.1, 0.11)
    c.rectangle(0, CELL, CELL, CELL)
    c.new_sub_path()
    c.arc(CELL / 2, CELL * 1.5, 126, 0, 2 * math.pi)
    c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    c.fill()
    c.set_fill_rule(cairo.FILL_RULE_WINDING)
    in_cell(c, 0, 1)
    ring(c, 0.94, 1.0, (0.3, 0.3, 0.32))
    ring(c, 0.8, 0.94, faces.FACE)
    faces.attitude_ring(c)
    c.restore()
    in_cell(c, 1, 1)
    ring(c, 0.9, 1.0, (0.3, 0.3, 0.32))
    faces.heading_bezel(c)
    faces.tick(c, 0, 0.72, 0.9, 0.04, ORANGE)
    aircraft_symbol(c, ORANGE)
    c.set_source_rgb(*ORANGE)
    c.rectangle(-0.03, -0.3, 0.06, 0.5)
    c.fill()
    c.restore()
    in_cell(c, 3, 1)
    knob(c)
    c.restore()
    in_cell(c, 0, 2)
    heading_card(c)
    c.restore()
    in_cell(c, 1, 2)
    aircraft_symbol(c, faces.WHITE)
    c.restore()
    in_cell(c, 2, 2)
    needle(c, 0.86, 0.07)
    c.restore()
    in_cell(c, 3, 2)
    needle(c, 0.55, 0.1)
    c.restore()
    in_cell(c, 0, 3)
    aircraft_symbol(c, ORANGE)
    c.restore()
    return image_of(s, True)


def background_image():
    s, c = surface(512, 256, False)
    gradient = cairo.LinearGradient(0, 0, 0, 256)
    gradient.add_color_stop_rgb(0, 0.26, 0.26, 0.28)
    gradient.add_color_stop_rgb(1, 0.17, 0.17, 0.19)
    c.set_source(gradient)
    c.paint()
    c.set_source_rgb(0.12, 0.12, 0.13)
    for x, y in ((10, 10), (502, 10), (10, 246), (502, 246)):
        c.arc(x, y, 4, 0, 2 * math.pi)
        c.fill()
    return image_of(s, False)


def horizon_image():
    return image_of(faces.horizon_png(), False)


ROW_STARTS = (0, 90, 180, 270)  # the heading at the right edge of each row, from the top
RIBBON_W, RIBBON_ROW = 1024, 64


def ribbon_image():
    s, c = surface(RIBBON_W, 4 * RIBBON_ROW, False)
    c.set_source_rgb(0.92, 0.9, 0.84)
    c.paint()
    per_deg = RIBBON_W / 240.0
    names = {0: "N", 90: "E", 180: "S", 270: "W"}
    for row, start in enumerate(ROW_STARTS):
        top = row * RIBBON_ROW
        for deg in range(start - 10, start + 251, 5):
            x = RIBBON_W - (deg - start) * per_deg
            major = deg % 10 == 0
            c.set_source_rgb(0.05, 0.05, 0.05)
            c.rectangle(x - (2.5 if major else 1.5), top + RIBBON_ROW - (16 if major else 9), 5 if major else 3,
                        16 if major else 9)
            c.fill()
            if deg % 30 == 0:
                h = deg % 360
                text = names.get(h, str(h // 10))
                c.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
                c.set_font_size(44 if h in names else 38)
                ext = c.text_extents(text)
                c.move_to(x - ext.x_bearing - ext.width / 2, top + 3 - ext.y_bearing)
                c.show_text(text)
    return image_of(s, False)


FILES = (
    (("Aircraft", "petrel", "Panels", "Textures", "panel-bg.rgb"), background_image),
    (("Aircraft", "petrel", "Panels", "Textures", "faces.rgb"), faces_image),
    (("Aircraft", "petrel", "Panels", "Textures", "horizon.rgb"), horizon_image),
    (("Aircraft", "Instruments", "Textures", "compass-ribbon.rgb"), ribbon_image),
)


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    data = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
    stale = []
    for parts, draw in FILES:
        image = draw()
        path = os.path.join(data, *parts)
        if check:
            try:
                with Image.open(path) as old:
                    if old.mode != image.mode or old.size != image.size or old.tobytes() != image.tobytes():
                        stale.append(path)
            except OSError:
                stale.append(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        image.save(path + ".tmp", format="SGI")
        os.replace(path + ".tmp", path)
    for path in stale:
        print("out of date: %s (run tools/make_panel_textures.py)" % path, file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
