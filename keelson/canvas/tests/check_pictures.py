#!/usr/bin/python3
# canvas-probe render of image elements as a user runs it, checked against ImageMagick,
# librsvg and Pillow. Pictures made by ImageMagick's convert in a fresh folder, one of them
# served by Python's file server on 127.0.0.1; a black 400 x 200 canvas shows:
#   (0, 0)    100 x 100  a 30 x 30 picture with four distinct 10-pixel corners, slice "10":
#                        each corner equals the corner cropped from the picture (-crop);
#   (100, 0)  100 x 100  a 200 x 100 picture of four stripes, xMidYMid meet: equals
#                        rsvg-convert of an SVG <image> with that attribute (bars empty);
#   (200, 0)  100 x 100  the same, xMinYMin slice: the picture's left half;
#   (300, 0)  100 x 100  a 100 x 100 gradient with "fill" #808080: ImageChops.multiply;
#   (0, 100)   64 x 32   a red picture downloaded over HTTP.
#   check_pictures.py CANVAS_PROBE OUT_DIR
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops

probe, out_dir = sys.argv[1:3]
CONVERT = "/usr/bin/convert"
work = tempfile.mkdtemp(prefix="ks-pictures-")


def run(*args):
    subprocess.run(args, check=True, cwd=work, timeout=120)


def close(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


try:
    run(CONVERT, "-size", "64x32", "xc:red", "red.png")
    run(CONVERT, "-size", "30x30", "xc:gray50",
        "-fill", "red", "-draw", "rectangle 0,0 9,9",
        "-fill", "lime", "-draw", "rectangle 20,0 29,9",
        "-fill", "blue", "-draw", "rectangle 0,20 9,29",
        "-fill", "yellow", "-draw", "rectangle 20,20 29,29", "PNG24:corners.png")
    run(CONVERT, "-size", "50x100", "xc:red", "xc:lime", "xc:blue", "xc:yellow", "+append",
        "PNG24:stripes.png")
    run(CONVERT, "-size", "100x100", "gradient:white-blue", "PNG24:gradient.png")

    server = subprocess.Popen([sys.executable, "-u", "-m",
                               "http.server", "--bind", "127.0.0.1", "--directory", work, "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline()  # "Serving HTTP on 127.0.0.1 port N (...) ..."
        port = int(line.split(" port ")[1].split()[0])
        with open(os.path.join(work, "pictures.xml"), "w") as f:
            f.write("""<?xml version="1.0"?>
<PropertyList>
  <size n="0">400</size><size n="1">200</size>
  <background>#000000</background>
  <image><src>corners.png</src><slice>10</slice>
    <size n="0">100</size><size n="1">100</size></image>
  <image><src>stripes.png</src><preserveAspectRatio>xMidYMid meet</preserveAspectRatio>
    <x>100</x><size n="0">100</size><size n="1">100</size></image>
  <image><src>stripes.png</src><preserveAspectRatio>xMinYMin slice</preserveAspectRatio>
    <x>200</x><size n="0">100</size><size n="1">100</size></image>
  <image><src>gradient.png</src><fill>#808080</fill><x>300</x></image>
  <image><src>http://127.0.0.1:%d/red.png</src><y>100</y></image>
</PropertyList>
""" % port)
        out = os.path.join(out_dir, "canvas_probe_pictures.png")
        env = dict(os.environ)
        env.pop("DISPLAY", None)  # the probe starts its own X server
        result = subprocess.run([probe, "render", os.path.join(work, "pictures.xml"), "--frames", "2",
                                 "--out", out], capture_output=True, text=True, env=env, timeout=300)
    finally:
        server.terminate()
        server.wait()
    print(result.stdout)
    if result.returncode != 0 or "status 0 Ok" not in result.stdout:
        sys.exit("canvas-probe failed (%d): %s" % (result.returncode, result.stderr[-2000:]))
    got = Image.open(out).convert("RGB")
    if got.size != (400, 200):
        sys.exit("size %s, want 400 x 200" % (got.size,))
    faults = []

    # Slices: the corners keep their pixels.
    corners = Image.open(os.path.join(work, "corners.png")).convert("RGB")
    for (cx, cy), (dx, dy) in (((0, 0), (0, 0)), ((20, 0), (90, 0)), ((0, 20), (0, 90)), ((20, 20), (90, 90))):
        want = corners.crop((cx, cy, cx + 10, cy + 10))
        have = got.crop((dx, dy, dx + 10, dy + 10))
        if ImageChops.difference(want, have).getbbox() is not None:
            faults.append("slice corner %s differs from -crop 10x10+%d+%d" % ((dx, dy), cx, cy))
    # The centre of a slice without "fill" stays empty.
    if got.getpixel((50, 50)) != (0, 0, 0):
        faults.append("slice centre %s, want the background" % (got.getpixel((50, 50)),))

    # Meet against librsvg, one level off away from colour edges.
    svg = os.path.join(work, "meet.svg")
    with open(svg, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
                'width="100" height="100"><rect width="100" height="100" fill="black"/>'
                '<image xlink:href="stripes.png" width="100" height="100" '
                'preserveAspectRatio="xMidYMid meet"/></svg>')
    run("rsvg-convert", "-o", "meet.png", "meet.svg")
    meet = Image.open(os.path.join(work, "meet.png")).convert("RGB")
    for y in range(100):
        for x in range(100):
            if x % 25 in (0, 24) or y in (24, 25, 74, 75):
                continue
            if not close(got.getpixel((100 + x, y)), meet.getpixel((x, y)), 1):
                faults.append("meet (%d, %d): %s, rsvg-convert %s" % (x, y, got.getpixel((100 + x, y)),
                                                                       meet.getpixel((x, y))))
                break
        else:
            continue
        break

    # Slice: the left half of the stripes (red then green), filling the box.
    for x, colour in ((10, (255, 0, 0)), (40, (255, 0, 0)), (60, (0, 255, 0)), (90, (0, 255, 0))):
        for y in (1, 50, 98):
            if not close(got.getpixel((200 + x, y)), colour, 1):
                faults.append("slice (%d, %d): %s, want %s" % (x, y, got.getpixel((200 + x, y)), colour))

    # Fill multiplies.
    gradient = Image.open(os.path.join(work, "gradient.png")).convert("RGB")
    tinted = ImageChops.multiply(gradient, Image.new("RGB", gradient.size, (128, 128, 128)))
    have = got.crop((300, 0, 400, 100))
    worst = max(max(abs(a - b) for a, b in zip(p, q)) for p, q in zip(have.getdata(), tinted.getdata()))
    if worst > 1:
        faults.append("fill differs from ImageChops.multiply by up to %d" % worst)

    # The download.
    for x, y in ((0, 100), (63, 131), (32, 115)):
        if got.getpixel((x, y)) != (255, 0, 0):
            faults.append("downloaded picture at (%d, %d): %s, want red" % (x, y, got.getpixel((x, y))))
    if got.getpixel((64, 100)) != (0, 0, 0):
        faults.append("downloaded picture wider than 64: %s" % (got.getpixel((64, 100)),))

    if faults:
        sys.exit("\n".join(faults))
    print("pictures match")
finally:
    shutil.rmtree(work, ignore_errors=True)
