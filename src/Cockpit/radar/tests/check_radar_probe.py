"""cockpit-probe radar as a user runs it, its picture read back with Pillow.

    check_radar_probe.py PROBE DATA_DIR OUT_DIR

Arc display, range 40 nm, own heading 090 at 49 N 123 W: the airliner 20 nm due east is drawn
at the display's origin, texel (256, 256) of the picture (the white target symbol's centre
within one texel), the heading marker straight up from 56 texels above the bottom edge, the
ship behind the aircraft outside the arc's 120 degrees; its data label is drawn in the label
colour beside the target.
"""
import os
import re
import subprocess
import sys

from PIL import Image

probe, data, out = sys.argv[1:4]
os.makedirs(out, exist_ok=True)
png = os.path.join(out, "radar.png")
here = os.path.dirname(os.path.abspath(__file__))
result = subprocess.run([probe, "radar", os.path.join(here, "data", "radar.xml"), "--ai",
                         os.path.join(here, "data", "traffic.xml"), "--set", "/position/latitude-deg=49",
                         "--set", "/position/longitude-deg=-123", "--set", "/orientation/heading-deg=90",
                         "--set", "/instrumentation/radar/range=40",
                         "--set", "/instrumentation/radar/display-controls/pos=true",
                         "--set", "/instrumentation/radar/display-controls/data=true",
                         "--frames", "2", "--out", png],
                        capture_output=True, text=True, timeout=120, env=dict(os.environ, AV_ROOT=data))
print(result.stdout, result.stderr)
assert result.returncode == 0, result.returncode
m = re.search(r"status (\S*) redraws (\d+) symbols (\d+) labels (\d+)", result.stdout)
assert m, result.stdout
assert m.group(1) == "WX" and m.group(2) == "2", m.groups()
assert m.group(3) == "2" and m.group(4) == "1", "target and heading marker, one label: %s" % (m.groups(),)

image = Image.open(png).convert("RGBA")
assert image.size == (512, 512), image.size
px = image.load()


def white_centre(y0, y1):
    xs, ys = [], []
    for y in range(y0, y1):
        for x in range(512):
            r, g, b, a = px[x, y]
            if r > 200 and g > 200 and b > 200 and a > 200:
                xs.append(x)
                ys.append(y)
    assert xs, "no white texels in rows %d to %d" % (y0, y1)
    return (min(xs) + max(xs) + 1) / 2, (min(ys) + max(ys) + 1) / 2, len(xs)


# The target: a diamond in the middle of the picture (rows from the top).
x, y, n = white_centre(200, 320)
print("target centre", x, y, n)
assert abs(x - 256) <= 1 and abs(y - 256) <= 1, (x, y)
# The heading marker: a line up from the own ship at 56 texels above the bottom edge.
x, y, n = white_centre(400, 512)
print("marker extent centre", x, y, n)
assert abs(x - 256) <= 2, x
# The data label: green texels up and to the right of the target.
green = sum(1 for yy in range(200, 256) for xx in range(256, 400)
            if px[xx, yy][1] > 120 and px[xx, yy][0] < 80 and px[xx, yy][3] > 100)
print("label texels", green)
assert green > 5, green
print("ok")
