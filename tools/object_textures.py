"""The textures of a tile's objects, drawn for tools/make_textures.py: the tree sprites, the
facade and roof atlas of the random buildings with its light map, and the airport sign
sheets with their case, plus the glyph table (Signs/glyphs.xml) that the sign materials of
data/materials.xml include. Every pattern comes from formulas, a font table of our own and
fixed seeds, so running it again gives the same pixels."""
import math
import os
import random

from texture_drawing import TilingNoise, clamp, fractal, write_png

# A 5 x 7 font: one string per row, "#" is ink.
FONT = {
    "A": [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "B": ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    "C": [" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "],
    "D": ["#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "F": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "],
    "G": [" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"],
    "H": ["#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "I": [" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    "J": ["  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "],
    "K": ["#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"],
    "L": ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    "M": ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    "N": ["#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"],
    "O": [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "P": ["#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "],
    "Q": [" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"],
    "R": ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    "S": [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    "T": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
    "U": ["#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "V": ["#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "],
    "W": ["#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "],
    "X": ["#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"],
    "Y": ["#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "],
    "Z": ["#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"],
    "0": [" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "],
    "1": ["  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    "2": [" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"],
    "3": ["#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "],
    "4": ["   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "],
    "5": ["#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "],
    "6": ["  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "],
    "7": ["#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "],
    "8": [" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "],
    "9": [" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "],
    "-": ["     ", "     ", "     ", "#####", "     ", "     ", "     "],
    ".": ["     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "],
    "/": ["    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "],
    "*": ["     ", "# # #", " ### ", "#####", " ### ", "# # #", "     "],
    "_": ["     ", "     ", "     ", "     ", "     ", "     ", "     "],
}

# Arrow glyphs: the direction each points to (x right, y up).
ARROWS = {"^u": (0, 1), "^d": (0, -1), "^l": (-1, 0), "^r": (1, 0),
          "^lu": (-1, 1), "^ld": (-1, -1), "^ru": (1, 1), "^rd": (1, -1)}

SIGN_HEIGHT = 64
SHEET_WIDTH = 2048
CELL = 28        # a character
FONT_SCALE = 5   # texels per font dot
FRAME = 8        # the start and stop frames
SYMBOL = 64      # the arrows and the square symbols
SYMBOLS = ["no-entry", "critical", "safety", "hazard"]

# Sign styles: background, ink and frame colours.
SIGN_STYLES = {
    "yellow.png": ((226, 184, 24), (16, 16, 16), (16, 16, 16)),
    "red.png": ((186, 22, 22), (244, 244, 240), (244, 244, 240)),
    "framed.png": ((16, 16, 16), (226, 184, 24), (226, 184, 24)),
    "black.png": ((16, 16, 16), (244, 244, 240), (16, 16, 16)),
    "special.png": ((236, 236, 232), (186, 22, 22), (186, 22, 22)),
}


def sign_cells():
    """(name, left pixel, width) of every glyph on a sign sheet, and the sheet's width (a power
    of two, the glyphs from the left, the rest background)."""
    cells, x = [], 0
    for name in list(FONT) + ["^I1", "^I2", "^I3"]:
        cells.append((name, x, CELL))
        x += CELL
    for name in ARROWS:
        cells.append((name, x, SYMBOL))
        x += SYMBOL
    for name in ("start-frame", "stop-frame"):
        cells.append((name, x, FRAME))
        x += FRAME
    for name in SYMBOLS:
        cells.append((name, x, SYMBOL))
        x += SYMBOL
    assert x <= SHEET_WIDTH
    return cells, SHEET_WIDTH


def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def _arrow_ink(direction, u, v):
    """Whether (u, v) in [-1, 1]^2 lies on an arrow pointing along `direction`."""
    dx, dy = direction
    n = math.hypot(dx, dy)
    dx, dy = dx / n, dy / n
    tip = (0.8 * dx, 0.8 * dy)
    tail = (-0.8 * dx, -0.8 * dy)
    if _segment_distance(u, v, tail[0], tail[1], tip[0], tip[1]) < 0.14:
        return True
    for turn in (2.5, -2.5):
        c, s = math.cos(turn), math.sin(turn)
        hx, hy = tip[0] + 0.55 * (c * dx - s * dy), tip[1] + 0.55 * (s * dx + c * dy)
        if _segment_distance(u, v, tip[0], tip[1], hx, hy) < 0.14:
            return True
    return False


def _symbol_ink(name, u, v):
    """The square symbols, (u, v) in [-1, 1]^2."""
    r = math.hypot(u, v)
    if name == "no-entry":
        return 0.62 < r < 0.82 or (abs(v) < 0.14 and abs(u) < 0.62)
    if name == "critical":
        return abs(v) < 0.12 or (abs(v - 0.45) < 0.08 or abs(v + 0.45) < 0.08) and abs(u) < 0.8
    if name == "safety":
        return 0.55 < r < 0.75 or r < 0.2
    # hazard: diagonal stripes
    return int((u + v + 4) * 2.5) % 2 == 0


def sign_sheet(background, ink, frame):
    """One sign style's glyph sheet, SIGN_HEIGHT texels high (texture t 0 at the bottom)."""
    cells, width = sign_cells()
    rows = [bytearray() for _ in range(SIGN_HEIGHT)]
    for name, left, w in cells:
        for y in range(SIGN_HEIGHT):
            for x in range(w):
                colour = background
                if name in FONT:
                    dx, dy = x - (w - 5 * FONT_SCALE) // 2, y - (SIGN_HEIGHT - 7 * FONT_SCALE) // 2
                    gx, gy = dx // FONT_SCALE, dy // FONT_SCALE
                    if dx >= 0 and dy >= 0 and gx < 5 and gy < 7 and FONT[name][gy][gx] == "#":
                        colour = ink
                elif name in ARROWS or name.startswith("^I"):
                    u = (x + 0.5) / w * 2 - 1
                    v = 1 - (y + 0.5) / SIGN_HEIGHT * 2
                    if name in ARROWS:
                        on = _arrow_ink(ARROWS[name], u, v)
                    else:
                        bars = int(name[-1])
                        on = abs(abs(v) - 0.6) < 0.1 and abs(u) < 0.8
                        on = on or any(abs(u - (i - (bars - 1) / 2) * 0.5) < 0.1 and abs(v) < 0.6
                                       for i in range(bars))
                    if on:
                        colour = ink
                elif name in SYMBOLS:
                    u = (x + 0.5) / w * 2 - 1
                    v = 1 - (y + 0.5) / SIGN_HEIGHT * 2
                    if _symbol_ink(name, u, v):
                        colour = ink
                else:  # the frames: a border on their outer edge, top and bottom
                    edge = x < 3 if name == "start-frame" else x >= w - 3
                    if edge or y < 3 or y >= SIGN_HEIGHT - 3:
                        colour = frame
                rows[y] += bytes(colour)
    used = len(rows[0]) // 3
    for y in range(SIGN_HEIGHT):
        rows[y] += bytes(background) * (width - used)
    return rows, width


def sign_case():
    """The case: cover texels in s 0 .. 0.75, the grey metal band of the case beyond."""
    size = 64
    noise = TilingNoise(181, 8)
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            n = noise.at(x / size, y / size)
            if x < size * 3 // 4:
                row += bytes(clamp(c) for c in (34 + 8 * n, 34 + 8 * n, 36 + 8 * n))
            else:
                g = 120 + 40 * n - (30 if y % 16 == 0 else 0)
                row += bytes(clamp(c) for c in (g, g, g * 1.03))
        rows.append(row)
    return rows, size


def glyph_table():
    """The glyph entries the sign materials include, with the sheet's size."""
    cells, width = sign_cells()
    lines = ['<?xml version="1.0"?>',
             "<!-- Written by tools/make_textures.py with the sign sheets: where each glyph lies on",
             "     them (texture s from left to right). -->",
             "<PropertyList>",
             "  <xsize>%d</xsize><ysize>%d</ysize>" % (width, SIGN_HEIGHT)]
    for name, left, w in cells:
        lines.append("  <glyph><name>%s</name><left>%.6f</left><right>%.6f</right></glyph>"
                     % (name, left / width, (left + w) / width))
    lines.append("</PropertyList>")
    return "\n".join(lines) + "\n"


def trees():
    """Four tree varieties side by side (RGBA): two conifers, two broadleaves; alpha cuts the
    crowns out. t 0 (the bottom row) is the foot of the trunk."""
    w, h, varieties = 64, 128, 4
    noise = [TilingNoise(191 + i, 16) for i in range(2)]
    rows = []
    for y in range(h):
        row = bytearray()
        up = 1 - (y + 0.5) / h           # 0 at the foot, 1 at the top
        for x in range(w * varieties):
            kind, cx = x // w, (x % w + 0.5) / w * 2 - 1
            n = fractal(noise, x / (w * varieties), y / h, 0.5)
            trunk = abs(cx) < 0.07 and up < 0.35
            if kind < 2:
                crown = up > 0.12 and abs(cx) < (1 - up) * (0.75 if kind == 0 else 0.55) * (0.85 + 0.3 * n)
                leaf = (22 + 30 * n, 58 + 40 * n, 26 + 20 * n)
            else:
                cy = 0.62 if kind == 2 else 0.55
                r = math.hypot(cx / 0.9, (up - cy) / (0.36 if kind == 2 else 0.42))
                crown = r < 0.85 + 0.25 * (n - 0.5)
                leaf = (48 + 40 * n, 92 + 50 * n, 30 + 24 * n) if kind == 2 else (70 + 40 * n, 104 + 40 * n, 36 + 20 * n)
            if crown:
                row += bytes(clamp(c) for c in leaf) + b"\xff"
            elif trunk:
                row += bytes(clamp(c) for c in (86 + 20 * n, 62 + 14 * n, 40 + 10 * n)) + b"\xff"
            else:
                row += bytes((40, 60, 30, 0))
        rows.append(row)
    return rows, w * varieties, h


def facades(lights):
    """The buildings' atlas, 512 x 512: walls in s 0 .. 0.5 (small buildings in t 0 .. 0.28125,
    medium to 0.65625, large above; a floor is 1/64 of t, a window column 1/32 of s), roofs
    in s 0.5 .. 1. The light map is white where windows glow at night, black elsewhere."""
    size = 512
    rng = random.Random(211)
    walls = [(178, 160, 140), (196, 184, 160), (150, 96, 74), (170, 170, 168), (206, 196, 176),
             (132, 120, 110), (120, 132, 144), (160, 150, 130)]
    roofs = [(140, 64, 48), (92, 88, 86), (120, 76, 56), (70, 72, 80)]
    lit = [[rng.random() < 0.35 for _ in range(64)] for _ in range(64)]
    noise = TilingNoise(223, 32)
    rows = []
    for y in range(size):
        row = bytearray()
        t = 1 - (y + 0.5) / size
        floor_row, fy = int(t * 64), (t * 64) % 1.0
        for x in range(size):
            s = (x + 0.5) / size
            n = noise.at(s, t)
            if s >= 0.5:
                if lights:
                    row += b"\x00\x00\x00"
                    continue
                base = roofs[int((s - 0.5) * 8) % len(roofs)]
                tile = 0.85 if (y % 6 == 0 or (x + (y // 6) * 3) % 12 == 0) else 1.0
                row += bytes(clamp(c * tile * (0.9 + 0.2 * n)) for c in base)
                continue
            column, fx = int(s * 32), (s * 32) % 1.0
            band = floor_row // 3 if t < 0.28125 else 8 + floor_row // 8
            wall = walls[(band + column // 8) % len(walls)]
            large = t >= 0.65625
            window = 0.2 < fx < 0.8 and 0.3 < fy < 0.8 if not large else 0.08 < fx < 0.92 and 0.2 < fy < 0.9
            if lights:
                row += bytes((255, 226, 160)) if window and lit[floor_row][column] else b"\x00\x00\x00"
            elif window:
                glass = (70 + 20 * n, 92 + 20 * n, 112 + 24 * n) if not large else (90 + 20 * n, 118 + 20 * n, 140 + 20 * n)
                row += bytes(clamp(c) for c in glass)
            else:
                row += bytes(clamp(c * (0.92 + 0.16 * n)) for c in wall)
        rows.append(row)
    return rows, size


def write_object_textures(out):
    """Everything above, under out (the data folder's Textures)."""
    folder = os.path.join(out, "Trees")
    os.makedirs(folder, exist_ok=True)
    rows, w, h = trees()
    write_png(os.path.join(folder, "mixed.png"), w, h, rows, channels=4)

    folder = os.path.join(out, "Buildings")
    os.makedirs(folder, exist_ok=True)
    for name, lights in (("facades.png", False), ("facades-lightmap.png", True)):
        rows, size = facades(lights)
        write_png(os.path.join(folder, name), size, size, rows)

    folder = os.path.join(out, "Signs")
    os.makedirs(folder, exist_ok=True)
    for name, (background, ink, frame) in SIGN_STYLES.items():
        rows, width = sign_sheet(background, ink, frame)
        write_png(os.path.join(folder, name), width, SIGN_HEIGHT, rows)
    rows, size = sign_case()
    write_png(os.path.join(folder, "case.png"), size, size, rows)
    with open(os.path.join(folder, "glyphs.xml"), "w") as f:
        f.write(glyph_table())
