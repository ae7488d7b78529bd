#!/usr/bin/env python3
"""Writes the terrain and pavement textures of data/materials.xml into data/Textures/Terrain,
the buildings' facade and light map into data/Textures, and the textures of a tile's objects
(trees, building atlas, airport signs) through tools/object_textures.py. Land is tiling value noise in
the colours of its class; pavements are grain with joints and paint. Every pattern comes
from formulas and fixed seeds, so running it again gives the same pixels.

    tools/make_textures.py data/Textures
"""
import os
import random
import struct
import sys

from object_textures import write_object_textures
from texture_drawing import TilingNoise, clamp, fractal, write_png

SIZE = 128





def write_sgi(path, width, height, rows):
    """An uncompressed SGI image (the ".rgb" the materials' placeholder is named by)."""
    header = struct.pack(">hbbHHHHii4s80si", 474, 0, 1, 3, width, height, 3, 0, 255, b"", b"unknown", 0)
    planes = b""
    for channel in range(3):
        for row in reversed(rows):  # SGI images store the bottom row first
            planes += bytes(row[channel::3])
    with open(path, "wb") as f:
        f.write(header + b"\x00" * (512 - len(header)) + planes)


def image(pixel):
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            row += bytes(clamp(c) for c in pixel(x, y))
        rows.append(row)
    return rows


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def land(seed, dark, light, cells=4, octaves=5, contrast=1.0):
    """Two colours blended by fractal value noise."""
    layers = [TilingNoise(seed + i, cells * 2 ** i) for i in range(octaves)]

    def pixel(x, y):
        n = fractal(layers, x / SIZE, y / SIZE, 0.55)
        t = max(0.0, min(1.0, 0.5 + (n - 0.5) * 2.0 * contrast))
        return mix(dark, light, t)

    return image(pixel)


def fields(seed):
    """Cropland: strips of different crops, each with its own grain."""
    layers = [TilingNoise(seed + i, 8 * 2 ** i) for i in range(3)]
    crops = [(142, 150, 70), (176, 160, 92), (112, 136, 60), (160, 142, 98)]

    def pixel(x, y):
        strip = (x * 4 // SIZE + (y * 2 // SIZE) * 2) % len(crops)
        n = fractal(layers, x / SIZE, y / SIZE, 0.55)
        furrow = 0.92 if (y % 4) == 0 else 1.0
        base = crops[strip]
        return tuple(c * (0.85 + 0.3 * n) * furrow for c in base)

    return image(pixel)


def urban(seed):
    """Blocks of roofs between streets."""
    rng = random.Random(seed)
    roofs = []
    for _ in range(8):
        row = []
        for _ in range(8):
            base, warm = rng.uniform(95, 150), rng.uniform(0.0, 0.12)
            row.append((base * (1 + warm), base * (1 + warm / 3), base * (0.95 - warm / 2)))
        roofs.append(row)
    layers = [TilingNoise(seed + 1, 16)]

    def pixel(x, y):
        bx, by = x * 8 // SIZE, y * 8 // SIZE
        cell = SIZE // 8
        street = (x % cell) < 2 or (y % cell) < 2
        n = layers[0].at(x / SIZE, y / SIZE)
        if street:
            return (88 + 10 * n,) * 3
        r, g, b = roofs[by][bx]
        return (r * (0.9 + 0.2 * n), g * (0.9 + 0.2 * n), b * (0.9 + 0.2 * n))

    return image(pixel)


def pavement(seed, grey, grain, joints=0, paint=None):
    """Grain on a grey base, optional joints every `joints` texels and a paint function."""
    rng = random.Random(seed)
    speckle = [[rng.uniform(-1, 1) for _ in range(SIZE)] for _ in range(SIZE)]
    layers = [TilingNoise(seed + 1, 8), TilingNoise(seed + 2, 32)]

    def pixel(x, y):
        n = fractal(layers, x / SIZE, y / SIZE, 0.55)
        g = grey * (0.92 + 0.16 * n) + grain * speckle[y][x]
        if joints and (x % joints == 0 or y % joints == 0):
            g *= 0.7
        colour = (g, g, g * 1.01)
        if paint:
            p = paint(x, y)
            if p:
                colour = mix(colour, p, 0.9)
        return colour

    return image(pixel)


# The runway paint atlas: one row of cells 64 x 192 texels (4 m x 12 m at 16 texels a
# metre), a glyph of 3 m x 9 m in each, 0.5 m in from its left and 1.5 m from its foot:
# "0" to "9" in cells 0 to 9, "L", "C", "R" in 10 to 12, and plain paint in 13. The
# converter (tools/terrain/runways.cpp) maps its marking quads onto these cells.
ATLAS_WIDTH, ATLAS_HEIGHT = 1024, 256
CELL_W, CELL_H, TEXELS_PER_M = 64, 192, 16
GLYPH_CELLS = "0123456789LCR"
PAINT_CELL = 13


def glyph_shapes(ch):
    """A designator glyph as polygons in metres, x 0..3 right, y 0..9 up from its foot."""
    w = 0.8  # stroke

    def box(x0, y0, x1, y1):
        return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]

    top, bottom, middle = box(0, 9 - w, 3, 9), box(0, 0, 3, w), box(0, 4.5 - w / 2, 3, 4.5 + w / 2)
    left, right = box(0, 0, w, 9), box(3 - w, 0, 3, 9)
    left_up, left_down = box(0, 4.5, w, 9), box(0, 0, w, 4.5)
    right_up, right_down = box(3 - w, 4.5, 3, 9), box(3 - w, 0, 3, 4.5)
    shapes = {
        "0": [top, bottom, left, right],
        "1": [box(1.1, 0, 1.1 + w, 9), box(0.4, 9 - w, 1.1 + w, 9), box(0.4, 0, 2.6, w)],
        "2": [top, right_up, middle, left_down, bottom],
        "3": [top, middle, bottom, right],
        "4": [left_up, box(0, 3.2 - w / 2, 3, 3.2 + w / 2), box(1.9, 0, 1.9 + w, 9)],
        "5": [top, left_up, middle, right_down, bottom],
        "6": [top, left, middle, right_down, bottom],
        "7": [top, [(3 - w, 9 - w), (3, 9 - w), (1.2 + w, 0), (1.2, 0)]],
        "8": [top, middle, bottom, left, right],
        "9": [top, left_up, middle, right, bottom],
        "L": [left, bottom],
        "C": [top, left, bottom],
        "R": [left, top, right_up, middle, [(1.0, 4.5 - w / 2), (1.0 + w * 1.2, 4.5 - w / 2), (3, 0), (3 - w * 1.2, 0)]],
    }
    return shapes[ch]


def inside(polygon, x, y):
    hit = False
    for i in range(len(polygon)):
        (x0, y0), (x1, y1) = polygon[i], polygon[(i + 1) % len(polygon)]
        if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            hit = not hit
    return hit


def runway_paint_atlas():
    """RGBA rows of the paint atlas: white paint with a little wear, clear elsewhere."""
    rng = random.Random(181)
    layers = [TilingNoise(182, 16), TilingNoise(183, 64)]
    coverage = [[0.0] * ATLAS_WIDTH for _ in range(ATLAS_HEIGHT)]
    samples = 4
    for cell, ch in enumerate(GLYPH_CELLS):
        polygons = glyph_shapes(ch)
        for py in range(CELL_H):
            for px in range(CELL_W):
                hits = 0
                for sy in range(samples):
                    for sx in range(samples):
                        # Metres in the glyph's frame: y up from its foot, the atlas's rows down.
                        x = (px + (sx + 0.5) / samples) / TEXELS_PER_M - 0.5
                        y = (CELL_H - py - (sy + 0.5) / samples) / TEXELS_PER_M - 1.5
                        hits += any(inside(p, x, y) for p in polygons)
                coverage[py][cell * CELL_W + px] = hits / samples ** 2
    for py in range(CELL_H):
        for px in range(CELL_W):
            coverage[py][PAINT_CELL * CELL_W + px] = 1.0
    rows = []
    for y in range(ATLAS_HEIGHT):
        row = bytearray()
        for x in range(ATLAS_WIDTH):
            n = fractal(layers, x / ATLAS_WIDTH, y / ATLAS_HEIGHT, 0.55)
            g = 228 + 22 * n + 6 * rng.uniform(-1, 1)
            row += bytes((clamp(g), clamp(g), clamp(g * 0.98), clamp(255 * coverage[y][x])))
        rows.append(row)
    return rows


def buildings(lights):
    """A facade of window rows; the light map is white where windows glow at night."""
    rng = random.Random(99)
    lit = [[rng.random() < 0.4 for _ in range(16)] for _ in range(16)]

    def pixel(x, y):
        wx, wy = x % 8, y % 8
        window = 2 <= wx <= 5 and 2 <= wy <= 5
        if lights:
            return (255, 230, 170) if window and lit[y // 8][x // 8] else (0, 0, 0)
        return (70, 90, 110) if window else (178, 166, 150)

    return image(pixel)


def light_glow(size=32):
    """The point-sprite of runway and surface lights: a white disc whose alpha falls from a
    bright core to nothing at the rim, so lights of any colour stay round and soft."""
    rows = []
    c = (size - 1) / 2.0
    for y in range(size):
        row = bytearray()
        for x in range(size):
            r = ((x - c) ** 2 + (y - c) ** 2) ** 0.5 / (size / 2.0)
            alpha = 255 if r < 0.35 else 255 * max(0.0, 1.0 - (r - 0.35) / 0.65) ** 2
            row += bytes((255, 255, 255, clamp(alpha)))
        rows.append(row)
    return rows


def chrome(size=64):
    """The environment of chrome surfaces, as a sphere map: sky blue above, a bright
    horizon band and brown ground below, so polished parts mirror a world."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            v = 1.0 - y / (size - 1.0)
            if v > 0.55:
                c = mix((150, 180, 220), (60, 100, 170), (v - 0.55) / 0.45)
            elif v > 0.45:
                c = (235, 235, 240)
            else:
                c = mix((90, 75, 60), (140, 120, 95), v / 0.45)
            row += bytes(clamp(k) for k in c)
        rows.append(row)
    return rows


def main():
    out = sys.argv[1]
    terrain = os.path.join(out, "Terrain")
    os.makedirs(terrain, exist_ok=True)
    yellow = (222, 180, 40)
    textures = {
        "ocean.png": land(101, (18, 42, 78), (32, 70, 112), contrast=0.6),
        "water.png": land(103, (30, 62, 92), (52, 96, 124), contrast=0.6),
        "grass.png": land(107, (62, 96, 38), (112, 140, 62)),
        "cropland.png": fields(109),
        "forest.png": land(113, (26, 52, 24), (58, 86, 40), cells=8),
        "scrub.png": land(127, (96, 96, 58), (140, 128, 84), cells=6),
        "rock.png": land(131, (92, 88, 84), (158, 152, 144), cells=6, contrast=1.3),
        "snow.png": land(137, (214, 222, 232), (250, 252, 255), contrast=0.5),
        "urban.png": urban(139),
        "sand.png": land(149, (190, 170, 124), (226, 208, 162), cells=8, contrast=0.7),
        "asphalt.png": pavement(151, 68, 10),
        "concrete.png": pavement(157, 168, 8, joints=32),
        "grass-runway.png": land(163, (80, 116, 48), (104, 134, 58), cells=2, octaves=3, contrast=0.5),
        "taxiway.png": pavement(167, 72, 10, paint=lambda x, y: yellow if abs(x - SIZE // 2) < 3 else None),
    }
    for name, rows in textures.items():
        write_png(os.path.join(terrain, name), SIZE, SIZE, rows)
    write_png(os.path.join(terrain, "runway-markings.png"), ATLAS_WIDTH, ATLAS_HEIGHT, runway_paint_atlas(),
              channels=4)
    # The placeholder of a material that names no texture: a checker nobody mistakes for ground.
    checker = image(lambda x, y: (200, 60, 200) if (x // 16 + y // 16) % 2 else (120, 120, 120))
    write_sgi(os.path.join(terrain, "unknown.rgb"), SIZE, SIZE, checker)
    write_png(os.path.join(out, "buildings.png"), SIZE, SIZE, buildings(False))
    write_png(os.path.join(out, "buildings-lightmap.png"), SIZE, SIZE, buildings(True))
    write_png(os.path.join(out, "light-glow.png"), 32, 32, light_glow(), channels=4)
    write_png(os.path.join(out, "chrome.png"), 64, 64, chrome())
    # Trees, building facades and airport signs (tools/object_textures.py).
    write_object_textures(out)


if __name__ == "__main__":
    main()
