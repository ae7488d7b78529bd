#!/usr/bin/python3
# A decorated window drawn by canvas-probe render as a user runs it (data/window.xml: a
# 320 x 200 content canvas at (40, 30) of a 420 x 300 desktop, border 10, shadow 8), checked
# against Pillow's composition of its parts at the window's offsets:
#   the shadow, gui/images/shadow.png cut into its nine 7-pixel slices, each resampled
#   (bilinear, from the whole picture) to its 8-pixel place around the 356 x 236 decoration from (32, 22), the centre
#   left out; it darkens the desktop by alpha squared, as it is blended once into the
#   transparent decoration canvas and once more from there onto the desktop;
#   the border, the decoration's dark grey rectangle from (40, 30), 340 x 220;
#   the content, the probe's read-back of the content canvas, pasted at (50, 40).
# Every pixel at least two pixels off a slice seam or a part's edge is within one level.
#   check_window.py CANVAS_PROBE WINDOW_XML SHADOW_PNG OUT_DIR
import os
import subprocess
import sys

from PIL import Image

probe, window_xml, shadow_png, out_dir = sys.argv[1:5]
out = os.path.join(out_dir, "canvas_probe_window.png")
content_out = os.path.join(out_dir, "canvas_probe_window_content.png")
env = dict(os.environ)
env.pop("DISPLAY", None)  # the probe starts its own X server
result = subprocess.run([probe, "render", window_xml, "--frames", "4", "--out", out, "--content-out", content_out],
                        capture_output=True, text=True, env=env, timeout=300)
print(result.stdout)
if result.returncode != 0 or "status 0 Ok" not in result.stdout:
    sys.exit("canvas-probe failed (%d): %s" % (result.returncode, result.stderr[-2000:]))

got = Image.open(out).convert("RGB")
content = Image.open(content_out).convert("RGB")
if got.size != (420, 300) or content.size != (320, 200):
    sys.exit("sizes %s and %s, want 420 x 300 and 320 x 200" % (got.size, content.size))
if content.getpixel((100, 30)) != (0x20, 0x40, 0xc0):
    sys.exit("the content canvas was not drawn: %s at (100, 30)" % (content.getpixel((100, 30)),))

BACKGROUND = (0x30, 0x60, 0xa0)
BORDER = (0x40, 0x40, 0x40)
SLICE, WIDTH = 7, 8
OX, OY, OW, OH = 32, 22, 356, 236

# The shadow's alpha over the decoration, from its nine slices (the centre is not drawn).
shadow = Image.open(shadow_png).convert("RGBA").getchannel("A")
sw, sh = shadow.size
alpha = Image.new("L", (OW, OH), 0)
cols = ((0, SLICE, 0, WIDTH), (SLICE, sw - SLICE, WIDTH, OW - WIDTH), (sw - SLICE, sw, OW - WIDTH, OW))
rows = ((0, SLICE, 0, WIDTH), (SLICE, sh - SLICE, WIDTH, OH - WIDTH), (sh - SLICE, sh, OH - WIDTH, OH))
for ci, (sx0, sx1, dx0, dx1) in enumerate(cols):
    for ri, (sy0, sy1, dy0, dy1) in enumerate(rows):
        if ci == 1 and ri == 1:
            continue
        # Sampled from the whole picture, as the texture is: a stretched one-pixel slice
        # blends into its neighbours towards its ends.
        part = shadow.transform((dx1 - dx0, dy1 - dy0), Image.EXTENT, (sx0, sy0, sx1, sy1), Image.BILINEAR)
        alpha.paste(part, (dx0, dy0))

want = Image.new("RGB", got.size, BACKGROUND)
for y in range(OH):
    for x in range(OW):
        a = alpha.getpixel((x, y)) / 255.0
        keep = 1 - a * a
        want.putpixel((OX + x, OY + y), tuple(round(c * keep) for c in BACKGROUND))
want.paste(Image.new("RGB", (340, 220), BORDER), (40, 30))
want.paste(content, (50, 40))

edges_x = (OX, OX + WIDTH, 40, 50, 370, 380, OX + OW - WIDTH, OX + OW)
edges_y = (OY, OY + WIDTH, 30, 40, 240, 250, OY + OH - WIDTH, OY + OH)
faults = []
compared = 0
for y in range(got.size[1]):
    if any(abs(y - e) <= 1 or abs(y + 1 - e) <= 1 for e in edges_y):
        continue
    for x in range(got.size[0]):
        if any(abs(x - e) <= 1 or abs(x + 1 - e) <= 1 for e in edges_x):
            continue
        compared += 1
        g, w = got.getpixel((x, y)), want.getpixel((x, y))
        if any(abs(a - b) > 1 for a, b in zip(g, w)):
            faults.append("(%d, %d): probe %s, composition %s" % (x, y, g, w))
# The shadow is there: next to the window's left side it darkens the desktop.
if got.getpixel((37, 140))[2] > BACKGROUND[2] - 10:
    faults.append("no shadow beside the window: %s at (37, 140)" % (got.getpixel((37, 140)),))
if faults:
    sys.exit("%d of %d pixels differ:\n  %s" % (len(faults), compared, "\n  ".join(faults[:20])))
print("decorated window matches its composition in all %d pixels off edges" % compared)
