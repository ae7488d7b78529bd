"""The runway outline's far corners in a daylight HUD screenshot against the pavement of the
same frame drawn without the HUD.

    check_far_edge.py HUD.png PLAIN.png X0 Y0 X1 Y1

In the box (X0, Y0)-(X1, Y1) the outline is the HUD's magenta; its far corners are where its
two sides, fitted as lines over the rows clear of the ends, meet its far edge. The scene's far
corners are the ends of the topmost row of the pavement (pixels clearly darker than the grass at
the box's sides in that row) under the outline's middle. Positions are in pixel indices, as the
outline's are. Prints both; fails when a corner is more than 2 pixels from the scene's.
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
# The far edge: the highest rows drawn across the runway.
edge = [y for y in rows if y <= top + 2 and len(rows[y]) >= 6]
assert edge, "no far edge"
far_y = sum(edge) / len(edge)


def fit(side):
    """x of one side at the far edge, from a line through its rows between the ends."""
    ys = [y for y in rows if top + 4 <= y <= bottom - 8]
    assert len(ys) >= 5, "outline too short: rows %d to %d" % (top, bottom)
    xs = [side(rows[y]) for y in ys]
    n = len(ys)
    my, mx = sum(ys) / n, sum(xs) / n
    slope = sum((y - my) * (x - mx) for y, x in zip(ys, xs)) / sum((y - my) ** 2 for y in ys)
    return mx + slope * (far_y - my)


# The strokes are two pixels wide: their middles are half a pixel in from the outer pixels.
left, right = fit(min) + 0.5, fit(max) - 0.5
outline = [(left, far_y), (right, far_y)]


def level(x, y):
    return max(plain[x, y])


def pavement_run(y, centre):
    """The pavement's first and last pixel in row y through column centre, or None."""
    grass = sorted([level(x, y) for x in range(x0, x0 + 5)] + [level(x, y) for x in range(x1 - 5, x1)])
    dark = grass[len(grass) // 2] - 6
    if level(centre, y) > dark:
        return None
    a = b = centre
    while a - 1 >= x0 and level(a - 1, y) <= dark:
        a -= 1
    while b + 1 < x1 and level(b + 1, y) <= dark:
        b += 1
    return (a, b) if 3 <= b - a <= 40 else None


centre = int(round((left + right) / 2))
runs = {y: pavement_run(y, centre) for y in range(y0, int(far_y) + 12)}
# The far edge of the pavement: the first row of a run of six rows of pavement.
found = [y for y in runs if all(runs.get(y + k) for k in range(6))]
assert found, "no pavement under the outline's far edge"
t = min(found)
a, b = runs[t]
# Pixel t's upper boundary is half a pixel above its index; likewise the sides.
scene = [(a - 0.5, t - 0.5), (b + 0.5, t - 0.5)]
print("outline rows %d-%d far corners %s" % (top, bottom, ["(%.1f, %.1f)" % c for c in outline]))
print("scene far corners %s" % ["(%.1f, %.1f)" % c for c in scene])
ok = all(abs(p[0] - q[0]) <= 2 and abs(p[1] - q[1]) <= 2 for p, q in zip(outline, scene))
sys.exit(0 if ok else 1)
