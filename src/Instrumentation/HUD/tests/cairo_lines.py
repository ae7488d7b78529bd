#!/usr/bin/python3
"""Draws the lines of one frame of a hud-probe dump with Cairo and compares them with the
frame's picture from GL.

    cairo_lines.py LISTS.txt HUD.png [FRAME]

Cairo draws every line, stippled line, strip and loop of the frame at 1 pixel, without
antialiasing, in the same map of the 640 x 480 plane to the picture (y up), under the clip
boxes the frame set, stippled lines with GL's pattern 0x00FF (8 on, 8 off). Texts are left
out of the comparison (the font library draws them): their boxes, one pixel wider, are
skipped. A lit pixel of either picture must lie within one pixel of a lit pixel of the
other. Prints the count of pixels outside that band and exits 1 when there are any.
"""
import sys

import cairo

W, H = 640, 480


def frame_lines(path, wanted):
    items, texts, frame = [], [], None
    clip = None
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "frame":
                frame = int(words[1])
                continue
            if frame != wanted:
                continue
            kind = words[0]
            if kind == "clip":
                clip = tuple(float(v) for v in words[1:5])
            elif kind == "unclip":
                clip = None
            elif kind in ("line", "stipple", "strip", "loop"):
                pts = [float(v) for v in words[1:]]
                items.append((kind, list(zip(pts[0::2], pts[1::2])), clip))
            elif kind == "text":
                box = line.split(" box ")[1].split()
                texts.append(tuple(float(v) for v in box[:4]))
    return items, texts


def lit_map(surface):
    data = surface.get_data()
    stride = surface.get_stride()
    lit = bytearray(W * H)
    for y in range(H):
        row = y * stride
        for x in range(W):
            b, g, r = data[row + 4 * x], data[row + 4 * x + 1], data[row + 4 * x + 2]
            lit[y * W + x] = 1 if r + g + b > 25 else 0
    return lit


def main():
    dump, png = sys.argv[1], sys.argv[2]
    wanted = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    items, texts = frame_lines(dump, wanted)

    drawn = cairo.ImageSurface(cairo.FORMAT_RGB24, W, H)
    cr = cairo.Context(drawn)
    cr.set_source_rgb(0, 0, 0)
    cr.paint()
    cr.set_antialias(cairo.ANTIALIAS_NONE)
    cr.set_line_width(1)
    cr.set_line_cap(cairo.LINE_CAP_BUTT)
    # GL joins the segments of a strip with nothing: no mitre past a sharp corner.
    cr.set_line_join(cairo.LINE_JOIN_BEVEL)
    cr.set_source_rgb(0, 1, 0)
    # The plane's y goes up, the picture's rows go down.
    cr.translate(0, H)
    cr.scale(1, -1)
    for kind, pts, clip in items:
        cr.save()
        if clip:
            left, right, bottom, top = clip
            cr.rectangle(left, bottom, right - left, top - bottom)
            cr.clip()
        cr.set_dash([8, 8] if kind == "stipple" else [])
        if kind in ("line", "stipple"):
            cr.move_to(pts[0][0] + 0.5, pts[0][1] + 0.5)
            cr.line_to(pts[1][0] + 0.5, pts[1][1] + 0.5)
        else:
            cr.move_to(pts[0][0] + 0.5, pts[0][1] + 0.5)
            for x, y in pts[1:]:
                cr.line_to(x + 0.5, y + 0.5)
            if kind == "loop":
                cr.close_path()
        cr.stroke()
        cr.restore()
    drawn.flush()

    gl = cairo.ImageSurface.create_from_png(png)
    if gl.get_width() != W or gl.get_height() != H:
        print("picture is %dx%d" % (gl.get_width(), gl.get_height()))
        return 1
    a, b = lit_map(drawn), lit_map(gl)

    skipped = bytearray(W * H)
    for left, right, bottom, top in texts:
        for y in range(max(0, int(bottom) - 2), min(H, int(top) + 3)):
            for x in range(max(0, int(left) - 2), min(W, int(right) + 3)):
                skipped[(H - 1 - y) * W + x] = 1

    def near(lit, x, y):
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                xx, yy = x + dx, y + dy
                if 0 <= xx < W and 0 <= yy < H and lit[yy * W + xx]:
                    return True
        return False

    outside = 0
    total = 0
    where = []
    for y in range(H):
        for x in range(W):
            i = y * W + x
            if skipped[i]:
                continue
            if a[i] or b[i]:
                total += 1
            if (a[i] and not near(b, x, y)) or (b[i] and not near(a, x, y)):
                outside += 1
                if len(where) < 20:
                    where.append("%s (%d, %d)" % ("cairo" if a[i] else "gl", x, H - 1 - y))
    print("lit %d, outside the band %d" % (total, outside))
    for w in where:
        print("  lit only by", w)
    return 1 if outside or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
