#!/usr/bin/python3
"""Writes the GUI's fonts from Debian's DejaVu fonts (fonts-dejavu-core) with Pillow:

- the texture fonts data/Fonts/Helvetica.txf (DejaVu Sans) and data/Fonts/typewriter.txf
  (DejaVu Sans Mono), in the TXF layout plib's fntTexFont reads: one intensity byte per
  texel, made at TXF_SIZE pixels; the ascent recorded in the file, by which plib scales
  the glyphs, is that size, so that plib draws the font at point size P as Pillow draws it
  at P pixels, each glyph's advance its Pillow length at TXF_SIZE rounded to the pixel;
- the three compiled-in bitmap fonts of the font cache (15 rows, 17 rows, bold 15 rows) as
  glyph tables in src/GUI/fonts/builtin_glyphs.cpp, for the character codes 1 to 255
  (Latin-1): per glyph one byte of advance width, then the rows from the bottom up, each
  (width + 7) / 8 bytes with the leftmost pixel in the highest bit;
- data/Fonts/LICENSE, the fonts' licence.

Nothing depends on the time or the machine: the same fonts and Pillow give the same bytes.

    tools/make_gui_fonts.py [--fonts DIR] [--data DIR] [--source FILE]
"""
import argparse
import os
import shutil
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

DEJAVU = "/usr/share/fonts/truetype/dejavu"
LICENCE = "/usr/share/doc/fonts-dejavu-core/copyright"

TXF_SIZE = 24  # Pillow's size of the texture fonts, in pixels
TXF_WIDTH = 512
TXF_CODES = list(range(32, 127)) + list(range(160, 256))
PAD = 1  # empty texels around each glyph, so that filtering never reaches a neighbour

# name in the generated source, font file, rows
BITMAP_FONTS = [
    ("kGuiSans15", "DejaVuSans.ttf", 15),
    ("kGuiSans17", "DejaVuSans.ttf", 17),
    ("kGuiSansBold15", "DejaVuSans-Bold.ttf", 15),
]


def fitting_font(path, rows):
    """The largest size of the font whose ascent plus descent fit in the rows."""
    size = rows
    while size > 4:
        font = ImageFont.truetype(path, size)
        ascent, descent = font.getmetrics()
        if ascent + descent <= rows:
            return font
        size -= 1
    raise SystemExit("no size of %s fits %d rows" % (path, rows))


def make_txf(path, out):
    font = ImageFont.truetype(path, TXF_SIZE)
    ascent, descent = font.getmetrics()
    glyphs = []
    for code in TXF_CODES:
        ch = chr(code)
        left, top, right, bottom = font.getbbox(ch)
        if right <= left or bottom <= top:
            # plib leaves out a glyph without texels, so a blank (the space) is one empty
            # texel on the baseline that still carries its advance.
            left, top, right, bottom = 0, ascent - 1, 1, ascent
        width, height = right - left, bottom - top
        image = Image.new("L", (width, height), 0)
        ImageDraw.Draw(image).text((-left, -top), ch, font=font, fill=255)
        advance = round(font.getlength(ch))
        glyphs.append((code, width, height, left, ascent - bottom, advance, image))

    # Shelf packing, tallest glyphs first; the atlas is laid out from the top and flipped at
    # the end, as the texture's first row is its bottom.
    order = sorted(range(len(glyphs)), key=lambda i: (-glyphs[i][2], glyphs[i][0]))
    x = y = shelf = 0
    places = {}
    for i in order:
        width, height = glyphs[i][1], glyphs[i][2]
        if x + width + 2 * PAD > TXF_WIDTH:
            x, y, shelf = 0, y + shelf, 0
        places[i] = (x + PAD, y + PAD)
        x += width + 2 * PAD
        shelf = max(shelf, height + 2 * PAD)
    tex_height = 1
    while tex_height < y + shelf:
        tex_height *= 2
    atlas = Image.new("L", (TXF_WIDTH, tex_height), 0)
    for i, (x, y) in places.items():
        atlas.paste(glyphs[i][6], (x, y))

    # plib scales a glyph by the font's ascent: recorded as TXF_SIZE, one point is a pixel of
    # the size the glyphs were drawn at.
    header = b"\xfftxf" + struct.pack("<7i", 0x12345678, 0, TXF_WIDTH, tex_height, TXF_SIZE,
                                      descent, len(glyphs))
    infos = b""
    for i, (code, width, height, xoff, yoff, advance, _) in enumerate(glyphs):
        x, y = places[i]
        infos += struct.pack("<HBBbbbxhh", code, width, height, xoff, yoff, advance, x,
                             tex_height - y - height)
    texels = atlas.transpose(Image.Transpose.FLIP_TOP_BOTTOM).tobytes()
    with open(out, "wb") as f:
        f.write(header + infos + texels)


def bitmap_glyph(font, ascent, rows, ch):
    """Advance width and the packed rows (bottom row first) of one glyph."""
    advance = round(font.getlength(ch)) if ch.isprintable() else 0
    if advance <= 0:
        return [0]
    image = Image.new("1", (advance, rows), 0)
    draw = ImageDraw.Draw(image)
    draw.fontmode = "1"  # hinted, one bit per pixel: no threshold of smoothed edges
    # The glyph's baseline lies `descent` rows above the bottom row.
    draw.text((0, rows - (font.getmetrics()[1]) - ascent), ch, font=font, fill=1)
    data = [advance]
    pixels = image.load()
    for row in reversed(range(rows)):
        for start in range(0, advance, 8):
            byte = 0
            for bit in range(8):
                if start + bit < advance and pixels[start + bit, row]:
                    byte |= 0x80 >> bit
            data.append(byte)
    return data


def bitmap_table(name, path, rows):
    font = fitting_font(path, rows)
    ascent = font.getmetrics()[0]
    blob, offsets = [], []
    for code in range(1, 256):
        ch = chr(code)
        offsets.append(len(blob))
        blob += bitmap_glyph(font, ascent, rows, ch) if (32 <= code < 127 or code >= 160) else [0]
    lines = ["const unsigned char %sData[] = {" % name]
    for at in range(0, len(blob), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in blob[at:at + 16]) + ",")
    lines.append("};")
    lines.append("const uint16_t %sOffsets[255] = {" % name)
    for at in range(0, len(offsets), 12):
        lines.append("    " + ", ".join(str(o) for o in offsets[at:at + 12]) + ",")
    lines.append("};")
    return "\n".join(lines), font.size


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fonts", default=DEJAVU)
    parser.add_argument("--data", default=os.path.join(root, "data"))
    parser.add_argument("--source", default=os.path.join(root, "src", "GUI", "fonts", "builtin_glyphs.cpp"))
    args = parser.parse_args()

    fonts_out = os.path.join(args.data, "Fonts")
    os.makedirs(fonts_out, exist_ok=True)
    for file, source in (("Helvetica.txf", "DejaVuSans.ttf"), ("typewriter.txf", "DejaVuSansMono.ttf")):
        make_txf(os.path.join(args.fonts, source), os.path.join(fonts_out, file))
    shutil.copyfile(LICENCE, os.path.join(fonts_out, "LICENSE"))

    parts = [
        "// The compiled-in bitmap fonts of the font cache, made by tools/make_gui_fonts.py from",
        "// the DejaVu fonts (licence: data/Fonts/LICENSE). Do not edit: run the tool again.",
        "",
        '#include "src/GUI/fonts/builtin_glyphs.hpp"',
        "",
        "namespace {",
        "",
    ]
    tables = []
    for name, file, rows in BITMAP_FONTS:
        text, size = bitmap_table(name, os.path.join(args.fonts, file), rows)
        parts += ["// %s at %d pixels, %d rows." % (file, size, rows), text, ""]
        tables.append("const AVGlyphTable %s{%sData, %sOffsets, %d};" % (name, name, name, rows))
    parts += ["} // namespace", ""] + tables + [""]
    with open(args.source, "w") as f:
        f.write("\n".join(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
