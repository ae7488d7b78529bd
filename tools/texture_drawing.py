"""What the texture scripts of this folder draw with: a PNG writer, a byte clamp and tiling
value noise with its fractal sum. Every pattern comes from fixed seeds, so the scripts give
the same pixels on every run."""
import math
import random
import struct
import zlib


def png_bytes(width, height, rows, channels=3, level=9):
    """The PNG file of rows: list of bytearrays, channels 3 (RGB) or 4 (RGBA), 8 bits each.
    Level 0 stores the pixels undeflated, so that the bytes never depend on the zlib at hand
    (for files a check compares)."""
    colour_type = 6 if channels == 4 else 2
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, level))
            + chunk(b"IEND", b""))


def write_png(path, width, height, rows, channels=3):
    """rows: list of bytearrays, channels 3 (RGB) or 4 (RGBA), 8 bits each."""
    with open(path, "wb") as f:
        f.write(png_bytes(width, height, rows, channels))


def clamp(v):
    return max(0, min(255, int(round(v))))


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


def fractal(octaves, u, v, falloff):
    """The octaves' weighted mean at (u, v), octave i weighing falloff ** i."""
    total, weight = 0.0, 0.0
    for i, noise in enumerate(octaves):
        w = falloff ** i
        total += noise.at(u, v) * w
        weight += w
    return total / weight
