#!/usr/bin/env python3
"""Writes the sky's own textures into data/Textures/Sky: the sun disc and its halos, the
moon, and the tiling cloud-layer sheets of each coverage (overcast with its top side, broken,
scattered, few, cirrus). Everything is drawn from formulas and a fixed-seed value noise, so
running it again gives the same files.

    tools/make_sky_textures.py data/Textures/Sky
"""
import math
import os
import random
import struct
import sys
import zlib


def write_png(path, width, height, rows, channels):
    """rows: list of bytearrays, channels 3 (RGB) or 4 (RGBA), 8 bits each."""
    colour_type = 6 if channels == 4 else 2
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def clamp(v):
    return max(0, min(255, int(round(v))))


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


class TilingNoise:
    """Value noise on a grid that wraps, so the texture tiles without seams."""

    def __init__(self, seed, cells):
        rng = random.Random(seed)
        self.cells = cells
        self.values = [[rng.random() for _ in range(cells)] for _ in range(cells)]

    def at(self, u, v):
        n = self.cells
        x, y = u * n, v * n
        x0, y0 = int(math.floor(x)), int(math.floor(y))
        fx, fy = x - x0, y - y0
        fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
        g = self.values
        a = g[y0 % n][x0 % n] * (1 - fx) + g[y0 % n][(x0 + 1) % n] * fx
        b = g[(y0 + 1) % n][x0 % n] * (1 - fx) + g[(y0 + 1) % n][(x0 + 1) % n] * fx
        return a * (1 - fy) + b * fy


def fractal(octaves, u, v):
    total, weight = 0.0, 0.0
    for i, noise in enumerate(octaves):
        w = 0.5 ** i
        total += noise.at(u, v) * w
        weight += w
    return total / weight


def cloud_sheet(path, size, seed, cover, softness, shade, streak=1.0):
    """An RGBA sheet: cloud where the fractal noise rises above 1 - cover."""
    octaves = [TilingNoise(seed + i, 4 * 2 ** i) for i in range(5)]
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            u, v = x / size, (y / size) * streak % 1.0
            n = fractal(octaves, u, v)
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
            n = fractal(octaves, x / size, y / size)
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
