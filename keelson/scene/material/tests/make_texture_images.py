#!/usr/bin/python3
"""Writes the images the texture tests read, and their references, into one folder.

Inputs are drawn with Pillow from a fixed seed; references come from ImageMagick's crops and
Pillow's own reductions, never from the code under test:

  /usr/bin/python3 make_texture_images.py OUT_DIR CONVERT
"""
import os
import random
import subprocess
import sys

from PIL import Image


def noise(mode, size, rng):
    bands = len(mode)
    return Image.frombytes(mode, size, rng.randbytes(size[0] * size[1] * bands))


def crop(convert, src, geometry, dst):
    subprocess.run([convert, src, "-crop", geometry, "+repage", dst], check=True)


def main():
    out, convert = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20261228)
    p = lambda name: os.path.join(out, name)

    # A strip of sixteen 16x16 slices, and slice 3 cut out by ImageMagick.
    noise("RGB", (256, 16), rng).save(p("strip.png"))
    crop(convert, p("strip.png"), "16x16+48+0", p("slice3.png"))

    # A vertical cross of 3 by 4 faces of 100x100, and its faces cut by ImageMagick.
    noise("RGB", (300, 400), rng).save(p("cross.png"))
    faces = {"py": "+100+0", "nx": "+0+100", "pz": "+100+100", "px": "+200+100", "ny": "+100+200", "nz": "+100+300"}
    for face, offset in faces.items():
        crop(convert, p("cross.png"), "100x100" + offset, p("face_%s.png" % face))

    # "max" reduction: the per-channel maxima Pillow reports.
    small = noise("RGBA", (4, 2), rng)
    small.save(p("rgba4x2.png"))
    with open(p("rgba4x2_max.txt"), "w") as f:
        f.write(" ".join(str(hi) for lo, hi in small.getextrema()) + "\n")

    # "average": Pillow's 2x2 box reduction of every band, level by level.
    level = noise("RGBA", (2048, 2048), rng)
    level.save(p("rgba2048.png"))
    n = 0
    while level.size != (1, 1):
        n += 1
        level = Image.merge("RGBA", [band.reduce(2) for band in level.split()])
        level.save(p("rgba2048_level%d.png" % n))

    noise("RGB", (3, 4), rng).save(p("rgb3x4.png"))
    noise("RGB", (64, 64), rng).save(p("rgb64.png"))
    noise("RGB", (31, 512), rng).save(p("rgb31x512.png"))
    noise("RGB", (32, 512), rng).save(p("rgb32x512.png"))
    with open(p("truncated.png"), "wb") as f:
        # Cut inside the header: the image reader gives up before it allocates pixels.
        f.write(open(p("rgb64.png"), "rb").read()[:20])
    with open(p("stamp"), "w") as f:
        f.write("done\n")


main()
