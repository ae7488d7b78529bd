#!/usr/bin/env python3
"""Draws the soft shadow canvas windows are framed by: a black RGBA picture of 15 x 15 pixels
whose alpha falls off as a Gaussian from its centre pixel towards the rim. Windows draw it as a
nine-part slice of 7 pixels (corners of 7 x 7, edges and centre of one pixel), so its corners
round the shadow and its edges stretch along the window's sides. Drawn from the formula alone:
running it again gives the same file.

    /usr/bin/python3 tools/make_shadow.py data/gui/images/shadow.png
"""
import math
import sys

from PIL import Image

SLICE = 7
SIZE = 2 * SLICE + 1
# Opacity next to the window, and the spread of the edge in pixels.
PEAK = 0.55
SIGMA = 2.6


def alpha(x, y):
    d = math.hypot(abs(x - SLICE), abs(y - SLICE))
    return round(255 * PEAK * math.exp(-d * d / (2 * SIGMA * SIGMA)))


def main(path):
    image = Image.new('RGBA', (SIZE, SIZE))
    image.putdata([(0, 0, 0, alpha(x, y)) for y in range(SIZE) for x in range(SIZE)])
    image.save(path, optimize=True)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
