#!/usr/bin/python3
# canvas-probe render as a user runs it: the canvas of data/render.xml (red, a white "Hello"
# in DejaVu Sans 32 with its baseline's left end at (40, 80)) drawn to PNG, then checked
# against Pillow: the red background and the ink box of ImageDraw.text with the same font,
# size and anchor ("ls"), within 2 pixels.
#   check_render.py CANVAS_PROBE SCENE.xml FONT_DIR OUT_DIR
import os
import sys

import probe_run

from PIL import Image, ImageDraw, ImageFont

probe, scene, font_dir, out_dir = sys.argv[1:5]
out = os.path.join(out_dir, "canvas_probe_render.png")
probe_run.render(probe, scene, out, "--frames", "2", "--fonts", font_dir)

got = Image.open(out).convert("RGB")
if got.size != (256, 128):
    sys.exit("size %s, want 256 x 128" % (got.size,))
if got.getpixel((0, 0)) != (255, 0, 0) or got.getpixel((255, 127)) != (255, 0, 0):
    sys.exit("background %s, want red" % (got.getpixel((0, 0)),))
# Ink: where green rose above the red background.
ink = got.split()[1].point(lambda v: 255 if v > 60 else 0)
box = ink.getbbox()

font = ImageFont.truetype(os.path.join(font_dir, "DejaVuSans.ttf"), 32)
reference = Image.new("L", got.size, 0)
ImageDraw.Draw(reference).text((40, 80), "Hello", font=font, fill=255, anchor="ls")
want = reference.point(lambda v: 255 if v > 60 else 0).getbbox()
print("ink box", box, "Pillow", want)
if box is None or any(abs(a - b) > 2 for a, b in zip(box, want)):
    sys.exit("ink box %s differs from Pillow's %s" % (box, want))
