#!/usr/bin/python3
# canvas-probe render of data/map.xml as a user runs it: CYVR's runways, placed by latitude
# and longitude below a map (Sanson-Flamsteed around the reference point, range 2 nm over
# 120 canvas units, heading 30, centred at (128, 128)). Each runway's ends are projected here
# by the map's formulas; the picture must be white along each runway between them and keep
# the background away from them.
#   check_map_render.py CANVAS_PROBE MAP.xml OUT_DIR
import math
import os
import sys

import probe_run

import numpy
from PIL import Image

probe, scene, out_dir = sys.argv[1:4]
REF = (49.1939, -123.1844)
SCALE = 120 / 2
HDG = math.radians(30)
RUNWAYS = [((49.2050, -123.2010), (49.2006, -123.1600)),
           ((49.1901, -123.2080), (49.1844, -123.1610)),
           ((49.1999, -123.2010), (49.1842, -123.1820))]


def project(lat, lon):
    la, lo = math.radians(lat), math.radians(lon)
    a = math.cos(la) / 3443.91845703125
    b = math.sin(la) / 3432.371826171875
    r = 1 / math.sqrt(a * a + b * b)
    px = math.cos(la) * r * (lo - math.radians(REF[1]))
    py = (la - math.radians(REF[0])) * r
    x = math.cos(HDG) * px * SCALE - math.sin(HDG) * py * SCALE
    y = -(math.sin(HDG) * px * SCALE) - math.cos(HDG) * py * SCALE
    return (128 + x, 128 + y)


out = os.path.join(out_dir, "map.png")
probe_run.render(probe, scene, out, "--frames", "3")
img = numpy.asarray(Image.open(out).convert("RGB")).astype(int)
white = (img.min(axis=2) > 200)
failures = []
for (a, b) in RUNWAYS:
    (x0, y0), (x1, y1) = project(*a), project(*b)
    print("runway from (%.1f, %.1f) to (%.1f, %.1f)" % (x0, y0, x1, y1))
    for t in (0.1, 0.3, 0.5, 0.7, 0.9):
        x, y = x0 + t * (x1 - x0), y0 + t * (y1 - y0)
        if not white[int(y), int(x)]:
            failures.append("no runway at (%d, %d), %.0f %% along" % (x, y, 100 * t))
# Nothing white far from every runway: the corners and the centre line's far ends.
for (x, y) in ((5, 5), (250, 5), (5, 250), (250, 250)):
    if white[y, x]:
        failures.append("runway colour at (%d, %d)" % (x, y))
print("white pixels", int(white.sum()))
if failures:
    sys.exit("\n".join(failures))
print("runways where the map puts them")
