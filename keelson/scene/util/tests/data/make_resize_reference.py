#!/usr/bin/python3
# Writes resize_reference.inc: Pillow's resampling of small RGB patterns, the reference of the
# image resize tests. Run from this folder:  /usr/bin/python3 make_resize_reference.py
#
# The resizer maps output pixel j to input position j * in / out (no half-pixel offset), so
# Pillow is driven through an affine transform with that mapping: Pillow samples at
# a * (j + 0.5) + c with pixel centres at +0.5, hence c = 0.5 - 0.5 * a gives a * j.
# Pillow leaves positions at or past the far edge (j * in / out + 0.5 >= in) black, where the
# resizer clamps to the last pixel: those pixels are written as -1 and not compared. Nearest
# also differs where j * in / out falls on a half (Pillow rounds it up, the resizer down).
from PIL import Image

def pattern(w, h):
    im = Image.new("RGB", (w, h))
    for y in range(h):
        for x in range(w):
            im.putpixel((x, y), ((x * 37 + y * 11) % 256, (x * 5 + y * 71) % 256, (x * x * 3 + y * 29) % 256))
    return im

cases = [  # (input w, h, output w, h, bilinear)
    (8, 6, 4, 3, False), (4, 3, 12, 9, False), (7, 5, 3, 3, False),
    (8, 6, 4, 3, True), (4, 3, 12, 9, True), (7, 5, 3, 3, True), (5, 4, 13, 7, True),
]
with open("resize_reference.inc", "w") as out:
    out.write("// Made by make_resize_reference.py (Pillow %s); do not edit.\n" % Image.__version__)
    for (w, h, ow, oh, bilinear) in cases:
        ax, ay = w / ow, h / oh
        res = pattern(w, h).transform((ow, oh), Image.AFFINE, (ax, 0, 0.5 - 0.5 * ax, 0, ay, 0.5 - 0.5 * ay),
                                      Image.BILINEAR if bilinear else Image.NEAREST)
        inside = lambda x, y: x * ax + 0.5 < w and y * ay + 0.5 < h
        px = ", ".join("%d" % (c if inside(x, y) else -1)
                       for y in range(oh) for x in range(ow) for c in res.getpixel((x, y)))
        out.write("{%d, %d, %d, %d, %s, {%s}},\n" % (w, h, ow, oh, "true" if bilinear else "false", px))
