#!/usr/bin/python3
"""Writes the glyph tables of the KLN89's screen from Debian's DejaVu Sans Mono
(fonts-dejavu-core) with Pillow, into src/Instrumentation/KLN89/kln89_glyphs.cpp:

- the normal font, '!' (33) to 'z' (122): 6 x 8 cells, 8 bytes a glyph, top row first, bit 5
  the leftmost column; each character is drawn in the 5 x 7 pixels right of the blank left
  column and under the blank top row (capitals and digits fill the 7 rows; the small letters
  with descenders are raised so that they stay whole);
- the bold digits '0' to '9': the same layout, from the bold face, over all six columns;
- the small label font of the map, '0' to '9' then 'A' to 'Z': byte 0 the width (3, 4 or 5
  pixels), bytes 1 and 2 zero, bytes 3 to 7 the five rows top first, bit (width - 1) the
  leftmost column.

Each glyph is drawn by Pillow at about 16 times its cell, the cell's pixels are the share of ink
under them, and a pixel is set when that share passes the threshold. The same fonts and
Pillow give the same bytes.

    tools/make_kln89_glyphs.py [--fonts DIR] [--source FILE]
"""
import argparse
import os

from PIL import Image, ImageDraw, ImageFont

DEJAVU = "/usr/share/fonts/truetype/dejavu"
SCALE = 16
STROKE = 2  # thickens the strokes to about one cell at this size
DESCENDERS = "gjpqy"
SMALL_WIDTHS = {c: 4 for c in "DGJKNOQRS"}
SMALL_WIDTHS.update({"M": 5, "W": 5})


def coverage(face, ch, cols, rows, descender=False):
    """The ink share of each of cols x rows cells. Horizontally the cells span the ink of 'M'
    (the widest capital); vertically the capital height, or for a letter with a descender
    the span from the top of 'x' to the bottom of 'g', so that the letter stays whole."""
    font = ImageFont.truetype(face, rows * SCALE * 2)
    m_left, m_top, m_right, _ = font.getbbox("M", anchor="ls")
    if descender:
        top = font.getbbox("x", anchor="ls")[1] - SCALE
        bottom = font.getbbox("g", anchor="ls")[3]
    else:
        top, bottom = m_top, 0
    pad = 4 * SCALE
    img = Image.new("L", (m_right - m_left + 2 * pad, bottom - top + 2 * pad), 0)
    ImageDraw.Draw(img).text((pad - m_left, pad - top), ch, font=font, fill=255, anchor="ls",
                             stroke_width=STROKE, stroke_fill=255)
    width, height = m_right - m_left, bottom - top
    cells = []
    for r in range(rows):
        row = []
        for c in range(cols):
            box = (pad + width * c // cols, pad + height * r // rows,
                   pad + width * (c + 1) // cols, pad + height * (r + 1) // rows)
            data = list(img.crop(box).getdata())
            row.append(sum(data) / (255.0 * len(data)))
        cells.append(row)
    return cells


def bits(cells, threshold, width):
    out = []
    for row in cells:
        value = 0
        for c, share in enumerate(row):
            if share >= threshold:
                value |= 1 << (width - 1 - c)
        out.append(value)
    return out


def normal_glyph(face, ch):
    rows = bits(coverage(face, ch, 5, 7, ch in DESCENDERS), 0.40, 5)
    return [0] + rows  # the blank top row; bit 5 (the left column) stays blank


def bold_digit(face, ch):
    return [0] + bits(coverage(face, ch, 6, 7), 0.40, 6)


def small_glyph(face, ch):
    width = SMALL_WIDTHS.get(ch, 3)
    rows = bits(coverage(face, ch, width, 5), 0.40, width)
    return [width, 0, 0] + rows


def table(name, glyphs, comment):
    lines = [f"// {comment}", f"const std::uint8_t {name}[{len(glyphs)}][8] = {{"]
    for ch, glyph in glyphs:
        shown = ch if ch not in "\\'" else "\\" + ch
        lines.append("    {" + ", ".join(f"0x{b:02X}" for b in glyph) + f"}}, // '{shown}'")
    lines.append("};")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--fonts", default=DEJAVU)
    parser.add_argument("--source", default=os.path.join(here, "..", "src", "Instrumentation", "KLN89", "kln89_glyphs.cpp"))
    args = parser.parse_args()
    regular = os.path.join(args.fonts, "DejaVuSansMono.ttf")
    bold = os.path.join(args.fonts, "DejaVuSansMono-Bold.ttf")

    normal = [(chr(c), normal_glyph(regular, chr(c))) for c in range(33, 123)]
    digits = [(c, bold_digit(bold, c)) for c in "0123456789"]
    small = [(c, small_glyph(bold, c)) for c in "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"]

    text = "\n".join([
        "// Made by tools/make_kln89_glyphs.py from DejaVu Sans Mono (fonts-dejavu-core); do not edit.",
        '#include "src/Instrumentation/KLN89/kln89_glyphs.hpp"',
        "",
        "namespace kln89_glyphs {",
        "",
        table("normal", normal, "'!' to 'z', 6 x 8, top row first, bit 5 the leftmost column."),
        "",
        table("boldDigits", digits, "'0' to '9' in heavy strokes over all six columns."),
        "",
        table("small", small, "'0' to '9', 'A' to 'Z': width, 0, 0, five rows top first, bit (width - 1) leftmost."),
        "",
        "} // namespace kln89_glyphs",
        "",
    ])
    with open(args.source + ".tmp", "w") as out:
        out.write(text)
    os.replace(args.source + ".tmp", args.source)


if __name__ == "__main__":
    main()
