#!/usr/bin/python3
# Canvas paths as a user draws them: one canvas of 512 x 512 holds a table of paths, one per
# 64 x 64 cell, rendered by canvas-probe without multisampling and compared cell by cell
# with the same paths drawn by Cairo (antialiasing off) or, for arcs, SVG texts and
# rectangles, by rsvg-convert (crispEdges, so no antialiasing either).
#
# A cell passes when every pixel that differs from the reference lies in the 1-pixel band
# along the edges of either picture (pixels whose 3 x 3 neighbourhood is not of one colour) and
# the differing pixels are at most 2 % of the cell's pixels. A dashed horizontal line
# ("5,3") must repeat every 8 pixels.
#
#   check_paths.py CANVAS_PROBE RSVG_CONVERT OUT_DIR
import os
import subprocess
import sys

import probe_run

import cairo
from PIL import Image

probe, rsvg, out_dir = sys.argv[1:4]
CELL = 64
SIZE = 512
BLUE = "#2040c0"

# Path operations in cell coordinates: ("M", x, y), ("L", x, y), ("Q", cx, cy, x, y),
# ("C", c1x, c1y, c2x, c2y, x, y), ("Z",).
def ops_svg(ops):
    return " ".join(" ".join([o[0]] + ["%g" % v for v in o[1:]]) for o in ops)


def ops_cairo(ctx, ops):
    cur = (0, 0)
    start = (0, 0)
    for o in ops:
        k = o[0]
        if k == "M":
            ctx.move_to(o[1], o[2])
            cur = start = (o[1], o[2])
        elif k == "L":
            ctx.line_to(o[1], o[2])
            cur = (o[1], o[2])
        elif k == "Q":
            (qx, qy, x, y) = o[1:]
            ctx.curve_to(cur[0] + 2 / 3 * (qx - cur[0]), cur[1] + 2 / 3 * (qy - cur[1]),
                         x + 2 / 3 * (qx - x), y + 2 / 3 * (qy - y), x, y)
            cur = (x, y)
        elif k == "C":
            ctx.curve_to(*o[1:])
            cur = (o[5], o[6])
        elif k == "Z":
            ctx.close_path()
            cur = start


STAR = [("M", 32, 4), ("L", 49, 58), ("L", 4, 24), ("L", 60, 24), ("L", 15, 58), ("Z",)]
ZIGZAG = [("M", 10, 50), ("L", 22, 14), ("L", 34, 50), ("L", 54, 20)]

# Cairo cases: (name, ops, style). Style keys as the element's properties.
cairo_cases = [
    ("polygon", [("M", 8, 8), ("L", 56, 12), ("L", 40, 56), ("L", 12, 40), ("Z",)], {"fill": BLUE}),
    ("star even-odd", STAR, {"fill": BLUE}),
    ("star non-zero", STAR, {"fill": BLUE, "fill-rule": "pseudo-nonzero"}),
    ("polyline", [("M", 6, 58), ("L", 20, 6), ("L", 36, 40), ("L", 58, 10)],
     {"stroke": "#000000", "stroke-width": "2"}),
    ("cubics", [("M", 6, 32), ("C", 16, 0, 26, 64, 36, 32), ("C", 42, 12, 54, 12, 58, 50)],
     {"stroke": "#000000", "stroke-width": "3"}),
    ("quads", [("M", 6, 56), ("Q", 20, 0, 32, 40), ("Q", 44, 64, 58, 8), ("Z",)],
     {"fill": BLUE, "stroke": "#000000", "stroke-width": "2"}),
]
for width in range(1, 6):
    for cap in ("butt", "round", "square"):
        cairo_cases.append(("width %d cap %s" % (width, cap), ZIGZAG,
                            {"stroke": "#000000", "stroke-width": str(width), "stroke-linecap": cap}))
    for join in ("miter", "round", "bevel"):
        cairo_cases.append(("width %d join %s" % (width, join), ZIGZAG,
                            {"stroke": "#000000", "stroke-width": str(width), "stroke-linejoin": join}))
DASH_ROW = 32
cairo_cases.append(("dash 5,3", [("M", 4, DASH_ROW), ("L", 60, DASH_ROW)],
                    {"stroke": "#000000", "stroke-width": "2", "stroke-dasharray": "5,3"}))

# rsvg cases: (name, element node name, element properties, SVG element text). Arcs and
# SVG texts go to the element's "svg" as they stand.
def svg_path_case(name, d, style):
    props = dict(style)
    props["svg"] = d
    attrs = ""
    attrs += ' fill="%s"' % style.get("fill", "none")
    if "stroke" in style:
        attrs += ' stroke="%s" stroke-width="%s"' % (style["stroke"], style.get("stroke-width", "1"))
    return (name, "path", props, '<path d="%s"%s fill-rule="evenodd"/>' % (d, attrs))


FILL = {"fill": BLUE}
STROKE = {"stroke": "#000000", "stroke-width": "2"}
rsvg_cases = [
    svg_path_case("arc small ccw", "M 10 40 A 20 14 30 0 1 54 30 Z", FILL),
    svg_path_case("arc small cw", "M 10 30 A 20 14 30 0 0 54 40 Z", FILL),
    svg_path_case("arc large ccw", "M 20 40 A 18 14 -20 1 1 44 40 Z", FILL),
    svg_path_case("arc large cw", "M 20 24 A 18 14 20 1 0 44 24 Z", FILL),
    svg_path_case("arc stroke", "M 8 32 a 12 12 0 0 1 24 0 a 12 8 0 1 0 24 0", STROKE),
    svg_path_case("relative lines", "m 8 8 l 40 4 h 8 v 40 l -20 -10 H 8 Z", FILL),
    svg_path_case("holes", "M 4 4 H 60 V 60 H 4 Z M 16 16 V 48 H 48 V 16 Z", FILL),
    svg_path_case("smooth curves", "M 6 40 c 8 -30 16 -30 20 0 s 12 30 20 0 q 6 -20 12 0", STROKE),
    svg_path_case("smooth quads", "M 6 32 Q 14 8 22 32 T 38 32 T 54 32", STROKE),
    ("border-radius 5", "rect",
     {"left": "8", "top": "10", "width": "48", "height": "40", "border-radius": "5", "fill": BLUE},
     '<rect x="8" y="10" width="48" height="40" rx="5" fill="%s"/>' % BLUE),
    ("border-radius 5 2", "rect",
     {"left": "8", "top": "10", "width": "48", "height": "40", "border-radius": ["5", "2"], "fill": BLUE},
     '<rect x="8" y="10" width="48" height="40" rx="5" ry="2" fill="%s"/>' % BLUE),
    ("square corners", "rect",
     {"left": "8", "top": "10", "right": "56", "bottom": "50", "fill": BLUE},
     '<rect x="8" y="10" width="48" height="40" fill="%s"/>' % BLUE),
    ("top corners only", "rect",
     {"left": "8", "top": "10", "width": "48", "height": "40", "border-top-radius": "8", "fill": BLUE},
     '<path d="M 8 18 A 8 8 0 0 1 16 10 H 48 A 8 8 0 0 1 56 18 V 50 H 8 Z" fill="%s"/>' % BLUE),
]

cells = [("cairo",) + c for c in cairo_cases] + [("rsvg",) + c for c in rsvg_cases]
assert len(cells) <= (SIZE // CELL) ** 2


def origin(i):
    return ((i % (SIZE // CELL)) * CELL, (i // (SIZE // CELL)) * CELL)


def xml_escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


# The canvas file.
lines = ['<?xml version="1.0"?>', "<PropertyList>", '  <size n="0">%d</size>' % SIZE,
         '  <size n="1">%d</size>' % SIZE, "  <background>#ffffff</background>"]
for i, cell in enumerate(cells):
    ox, oy = origin(i)
    if cell[0] == "cairo":
        node, props = "path", dict(cell[3])
        props["svg"] = ops_svg(cell[2])
    else:
        node, props = cell[2], cell[3]
    lines.append("  <%s>" % node)
    lines.append('    <tf><t n="0">%d</t><t n="1">%d</t></tf>' % (ox, oy))
    for key, value in props.items():
        values = value if isinstance(value, list) else [value]
        for n, v in enumerate(values):
            lines.append('    <%s n="%d">%s</%s>' % (key, n, xml_escape(v), key))
    lines.append("  </%s>" % node)
lines.append("</PropertyList>")
scene = os.path.join(out_dir, "canvas_paths.xml")
with open(scene, "w") as f:
    f.write("\n".join(lines) + "\n")

# Cairo's reference.
surface = cairo.ImageSurface(cairo.FORMAT_RGB24, SIZE, SIZE)
ctx = cairo.Context(surface)
ctx.set_source_rgb(1, 1, 1)
ctx.paint()
ctx.set_antialias(cairo.ANTIALIAS_NONE)
ctx.set_miter_limit(4)  # the vector layer's default


def rgb(text):
    return tuple(int(text[k:k + 2], 16) / 255 for k in (1, 3, 5))


for i, cell in enumerate(cells):
    if cell[0] != "cairo":
        continue
    _, name, ops, style = cell
    ox, oy = origin(i)
    ctx.save()
    ctx.translate(ox, oy)
    ops_cairo(ctx, ops)
    if "fill" in style:
        ctx.set_fill_rule(cairo.FILL_RULE_WINDING if style.get("fill-rule") == "pseudo-nonzero"
                          else cairo.FILL_RULE_EVEN_ODD)
        ctx.set_source_rgb(*rgb(style["fill"]))
        ctx.fill_preserve()
    if "stroke" in style:
        ctx.set_source_rgb(*rgb(style["stroke"]))
        ctx.set_line_width(float(style.get("stroke-width", "1")))
        ctx.set_line_cap({"round": cairo.LINE_CAP_ROUND, "square": cairo.LINE_CAP_SQUARE}.get(
            style.get("stroke-linecap"), cairo.LINE_CAP_BUTT))
        ctx.set_line_join({"round": cairo.LINE_JOIN_ROUND, "bevel": cairo.LINE_JOIN_BEVEL}.get(
            style.get("stroke-linejoin"), cairo.LINE_JOIN_MITER))
        if "stroke-dasharray" in style:
            ctx.set_dash([float(v) for v in style["stroke-dasharray"].split(",")])
        ctx.stroke_preserve()
        ctx.set_dash([])
    ctx.new_path()
    ctx.restore()
cairo_png = os.path.join(out_dir, "canvas_paths_cairo.png")
surface.write_to_png(cairo_png)

# rsvg's reference.
svg = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" shape-rendering="crispEdges">' % (SIZE, SIZE),
       '<rect width="%d" height="%d" fill="#ffffff"/>' % (SIZE, SIZE)]
for i, cell in enumerate(cells):
    if cell[0] == "rsvg":
        ox, oy = origin(i)
        svg.append('<g transform="translate(%d,%d)">%s</g>' % (ox, oy, cell[4]))
svg.append("</svg>")
svg_file = os.path.join(out_dir, "canvas_paths.svg")
with open(svg_file, "w") as f:
    f.write("\n".join(svg) + "\n")
rsvg_png = os.path.join(out_dir, "canvas_paths_rsvg.png")
subprocess.run([rsvg, "-o", rsvg_png, svg_file], check=True, timeout=120)

# The canvas.
out = os.path.join(out_dir, "canvas_paths.png")
probe_run.render(probe, scene, out, "--frames", "3")

got = Image.open(out).convert("RGB")
refs = {"cairo": Image.open(cairo_png).convert("RGB"), "rsvg": Image.open(rsvg_png).convert("RGB")}
if got.size != (SIZE, SIZE):
    sys.exit("size %s, want %d x %d" % (got.size, SIZE, SIZE))


def differs(a, b):
    return max(abs(x - y) for x, y in zip(a, b)) > 48


def edge_band(img):
    """Pixels whose 3 x 3 neighbourhood in `img` is not of one colour."""
    band = set()
    for y in range(CELL):
        for x in range(CELL):
            c = img[x, y]
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    xx, yy = x + dx, y + dy
                    if 0 <= xx < CELL and 0 <= yy < CELL and differs(img[xx, yy], c):
                        band.add((x, y))
    return band


failures = []
for i, cell in enumerate(cells):
    ox, oy = origin(i)
    box = (ox, oy, ox + CELL, oy + CELL)
    g = got.crop(box).load()
    r = refs[cell[0]].crop(box).load()
    band = edge_band(r) | edge_band(g)
    diff = [(x, y) for y in range(CELL) for x in range(CELL) if differs(g[x, y], r[x, y])]
    outside = [p for p in diff if p not in band]
    ink = sum(1 for y in range(CELL) for x in range(CELL) if differs(g[x, y], (255, 255, 255)))
    share = len(diff) / (CELL * CELL)
    print("%-22s %-5s differing %4d (%.2f %% of the cell, %4d in a band of %4d), outside the band %d, ink %d"
          % (cell[1], cell[0], len(diff), 100 * share, len(diff) - len(outside), len(band), len(outside), ink))
    if outside or share > 0.02 or ink == 0:
        failures.append("%s: %d pixels differ outside the edge band (first %s), %.2f %% differ, ink %d"
                        % (cell[1], len(outside), outside[:3], 100 * share, ink))

# The dash period along the line's row.
i = next(k for k, c in enumerate(cells) if c[1] == "dash 5,3")
ox, oy = origin(i)
row = [got.getpixel((ox + x, oy + DASH_ROW)) for x in range(4, 60)]
if any(differs(row[x], row[x + 8]) for x in range(len(row) - 8)):
    failures.append("the dashed line does not repeat every 8 pixels: %s"
                    % "".join("#" if differs(p, (255, 255, 255)) else "." for p in row))

if failures:
    sys.exit("\n".join(failures))
print("all %d cells match" % len(cells))
