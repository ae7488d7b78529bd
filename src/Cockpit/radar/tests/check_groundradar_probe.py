"""cockpit-probe groundradar as a user runs it, its picture checked against Pillow.

    check_groundradar_probe.py PROBE HOME OUT_DIR

CYVR at 2 nm: every texel of the picture in the runway colour (0, 0.5, 0.5) lies inside a
polygon Pillow draws from the runway corners the probe prints, and every texel inside such a
polygon has the runway colour, except within one texel of a polygon's edge.
"""
import os
import re
import subprocess
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

probe, home, out = sys.argv[1:4]
os.makedirs(out, exist_ok=True)
png = os.path.join(out, "g.png")
result = subprocess.run([probe, "groundradar", "--airport", "CYVR", "--range", "2", "--home", home, "--out", png],
                        capture_output=True, text=True, timeout=600)
print(result.stdout)
assert result.returncode == 0, (result.returncode, result.stderr[-2000:])
runways = [[tuple(float(v) for v in corner.split(",")) for corner in line.split()[1:]]
           for line in result.stdout.splitlines() if line.startswith("runway ")]
assert len(runways) == 3, runways

picture = Image.open(png).convert("RGBA")
assert picture.size == (512, 512), picture.size
drawn = Image.new("L", picture.size, 0)
px = picture.load()
dp = drawn.load()
for y in range(512):
    for x in range(512):
        r, g, b, a = px[x, y]
        if r < 40 and abs(g - 128) < 40 and abs(b - 128) < 40:
            dp[x, y] = 255

reference = Image.new("L", picture.size, 0)
draw = ImageDraw.Draw(reference)
edges = Image.new("L", picture.size, 0)
edge_draw = ImageDraw.Draw(edges)
for corners in runways:
    # Texels have y upward; the picture's rows run from the top.
    points = [(x, 512 - y) for x, y in corners]
    draw.polygon(points, fill=255)
    edge_draw.line(points + [points[0]], fill=255, width=3)
band = edges.filter(ImageFilter.MaxFilter(3))
difference = ImageChops.difference(drawn, reference)
outside = ImageChops.subtract(difference, band)
bad = sum(1 for v in outside.getdata() if v)
inside = sum(1 for v in reference.getdata() if v)
print("runway texels", inside, "differing outside the edge band", bad)
assert inside > 500, inside
assert bad == 0, bad
print("ok")
