"""The runway's pavement inside the HUD's outline, in a daylight screenshot of the same frame
drawn without the HUD: along the runway's far half it is whole, not patched with grass.

    check_pavement.py HUD.png PLAIN.png X0 Y0 X1 Y1

In the box (X0, Y0)-(X1, Y1) the outline is the HUD's magenta. In each row of its far half, clear
of its far edge, the pixels between its two sides (three pixels in from each side's outer pixel:
the strokes are two wide and lie within two pixels of the pavement's edges) are looked at in the
plain shot. Grass is green (its green above both red and blue by 6 or more); pavement, paint and
crossing pavement are grey. Prints the rows; fails when more than 2 % of those pixels are grass.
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


def grass(p):
    r, g, b = p
    return g - max(r, b) >= 6


rows = {}
for y in range(y0, y1):
    xs = [x for x in range(x0, x1) if magenta(hud[x, y])]
    if xs:
        rows[y] = (min(xs), max(xs))
assert rows, "no outline in the box"
top, bottom = min(rows), max(rows)
assert bottom - top >= 20, "outline too short: rows %d to %d" % (top, bottom)
looked = patched = 0
for y in range(top + 3, (top + bottom) // 2 + 1):
    if y not in rows:
        continue
    a, b = rows[y]
    line = "".join("g" if grass(plain[x, y]) else "#" for x in range(a + 3, b - 2))
    looked += len(line)
    patched += line.count("g")
    print("row %d: %s" % (y, line))
assert looked >= 50, "too few pixels inside the outline: %d" % looked
print("%d of %d pixels inside the outline's far half are grass" % (patched, looked))
sys.exit(0 if patched <= 0.02 * looked else 1)
