#!/usr/bin/env python3
"""Writes the sky's own textures into data/Textures/Sky: the sun disc and its halos, the
moon, and the tiling cloud-layer sheets of each coverage (overcast with its top side, broken,
scattered, few, cirrus). Everything is drawn from formulas and a fixed-seed value noise, so
running it again gives the same files.

    tools/make_sky_textures.py data/Textures/Sky
"""
import math
import os
import sys

from texture_drawing import TilingNoise, clamp, fractal, write_png


def radial(path, size, profile):
    """A white RGBA image whose alpha follows profile(r), r = 0 at the centre, 1 at the rim."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            dx = (x + 0.5) / size * 2 - 1
            dy = (y + 0.5) / size * 2 - 1
            a = profile(min(1.0, math.hypot(dx, dy)))
            row += bytes((255, 255, 255, clamp(a * 255)))
        rows.append(row)
    write_png(path, size, size, rows, 4)


def cloud_sheet(path, size, seed, cover, softness, shade, streak=1.0):
    """An RGBA sheet: cloud where the fractal noise rises above 1 - cover."""
    octaves = [TilingNoise(seed + i, 4 * 2 ** i) for i in range(5)]
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            u, v = x / size, (y / size) * streak % 1.0
            n = fractal(octaves, u, v, 0.5)
            a = (n - (1 - cover)) / softness
            a = max(0.0, min(1.0, a))
            grey = 255 * (1 - shade * (1 - n))
            row += bytes((clamp(grey), clamp(grey), clamp(grey * 1.02), clamp(a * 255)))
        rows.append(row)
    write_png(path, size, size, rows, 4)


def moon(path, size):
    octaves = [TilingNoise(71 + i, 3 * 2 ** i) for i in range(4)]
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            n = fractal(octaves, x / size, y / size, 0.5)
            g = 150 + 90 * n
            row += bytes((clamp(g), clamp(g), clamp(g * 0.97)))
        rows.append(row)
    write_png(path, size, size, rows, 3)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    radial(os.path.join(out, "sun.png"), 64, lambda r: 1.0 if r < 0.8 else max(0.0, (1 - r) / 0.2))
    radial(os.path.join(out, "inner_halo.png"), 64, lambda r: (1 - r) ** 2)
    radial(os.path.join(out, "outer_halo.png"), 64, lambda r: (1 - r) ** 3)
    radial(os.path.join(out, "brilliance.png"), 64, lambda r: math.exp(-6 * r) * (1 - r))
    moon(os.path.join(out, "moon.png"), 64)
    cloud_sheet(os.path.join(out, "overcast.png"), 128, 11, 1.0, 0.15, 0.5)
    cloud_sheet(os.path.join(out, "overcast_top.png"), 128, 13, 1.0, 0.15, 0.2)
    cloud_sheet(os.path.join(out, "broken.png"), 128, 17, 0.7, 0.2, 0.4)
    cloud_sheet(os.path.join(out, "scattered.png"), 128, 19, 0.5, 0.2, 0.35)
    cloud_sheet(os.path.join(out, "few.png"), 128, 23, 0.3, 0.15, 0.3)
    cloud_sheet(os.path.join(out, "cirrus.png"), 128, 29, 0.45, 0.3, 0.1, streak=0.25)


if __name__ == "__main__":
    main()
