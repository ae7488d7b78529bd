"""The runway outline of a HUD screenshot against the runway lights of the same frame drawn
without the HUD.

    check_outline.py HUD.png PLAIN.png X0 Y0 X1 Y1

In the box (X0, Y0)-(X1, Y1) the outline is the HUD's magenta; its near corners are where its
two sides, fitted as lines over the rows clear of the lights, meet its near edge. The scene's
near corners are the centres of the outermost lights across the runway's start in PLAIN
(the runs of pixels at half their brightest or more, across the near edge's rows). Prints both;
fails when a corner is more than 2 pixels from the scene's.
"""
import sys

from PIL import Image

hud_file, plain_file = sys.argv[1:3]
x0, y0, x1, y1 = (int(v) for v in sys.argv[3:7])
hud = Image.open(hud_file).convert("RGB").load()
plain = Image.open(plain_file).convert("RGB").load()


def magenta(p):
    r, g, b = p
    return r > 90 and b > 90 and g < 0.6 * min(r, b)


rows = {}
for y in range(y0, y1):
    xs = [x for x in range(x0, x1) if magenta(hud[x, y])]
    if xs:
        rows[y] = xs
assert rows, "no outline in the box"
top, bottom = min(rows), max(rows)
# The near edge: the lowest rows drawn across the runway.
edge = [y for y in rows if y >= bottom - 2 and len(rows[y]) >= 6]
assert edge, "no near edge"
near_y = sum(edge) / len(edge)


def fit(side):
    """x of one side at the near edge, from a line through its rows between the ends."""
    ys = [y for y in rows if top + 4 <= y <= bottom - 8]
    assert len(ys) >= 5, "outline too short: rows %d to %d" % (top, bottom)
    xs = [side(rows[y]) for y in ys]
    n = len(ys)
    my, mx = sum(ys) / n, sum(xs) / n
    slope = sum((y - my) * (x - mx) for y, x in zip(ys, xs)) / sum((y - my) ** 2 for y in ys)
    return mx + slope * (near_y - my)


# The strokes are two pixels wide: their middles are half a pixel in from the outer pixels.
outline = [(fit(min) + 0.5, near_y), (fit(max) - 0.5, near_y)]

# The lights: brightness across the near edge's rows, runs at half their peak or more.
level = [max(max(plain[x, y]) for y in range(int(near_y) - 2, int(near_y) + 3)) for x in range(x0, x1)]
runs, start = [], None
for i, v in enumerate(level + [0]):
    if v >= 120 and start is None:
        start = i
    if v < 120 and start is not None:
        peak = max(level[start:i])
        lit = [j for j in range(start, i) if level[j] >= peak / 2 and level[j] >= 0.8 * peak]
        runs.append((x0 + (lit[0] + lit[-1]) / 2, peak))
        start = None
assert len(runs) >= 2, "no lights across the runway's start: %s" % runs


def light_row(x):
    """The centre row of the light at column x (pixels at 80% of its peak or more)."""
    col = [max(plain[int(round(x)), y]) for y in range(y0, y1)]
    peak = max(col[int(near_y) - 6 - y0:int(near_y) + 7 - y0])
    ys = [y0 + j for j, v in enumerate(col) if v >= 0.8 * peak and abs(y0 + j - near_y) <= 6]
    return (ys[0] + ys[-1]) / 2


scene = [(runs[0][0], light_row(runs[0][0])), (runs[-1][0], light_row(runs[-1][0]))]
print("outline rows %d-%d near corners %s" % (top, bottom, ["(%.1f, %.1f)" % c for c in outline]))
print("scene near corners %s" % ["(%.1f, %.1f)" % c for c in scene])
ok = all(abs(a[0] - b[0]) <= 2 and abs(a[1] - b[1]) <= 2 for a, b in zip(outline, scene))
sys.exit(0 if ok else 1)
