#!/usr/bin/python3
"""panel-probe as a user runs it, checked against independent drawings:

    check_panel_probe.py PROBE DATA_FOLDER OUT_DIR CASE

  pixels  two instruments of solid textures and a needle turned 30 degrees by a property, in
          an 800 x 600 window, against Cairo's drawing of the same quads under the same maps
          (outside a one-pixel band along Cairo's edges, where the two smooth differently);
  ribbon  the compass card at several headings against ImageMagick's crop of the ribbon
          texture (drawn one texel a pixel);
  petrel  the petrel's panel: drawn with its needles where the properties put them, and a
          click on the altimeter knob printing the panel point and the raised setting.
"""
import math
import os
import shutil
import subprocess
import sys

import cairo
from PIL import Image

probe, data, out_dir, case = sys.argv[1:5]
os.makedirs(out_dir, exist_ok=True)


def run(args):
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # the probe starts its own X server
    result = subprocess.run([probe] + args, capture_output=True, text=True, env=env, timeout=300)
    print(result.stdout)
    if result.returncode != 0:
        sys.exit("panel-probe failed (%d): %s" % (result.returncode, result.stderr[-3000:]))
    return result.stdout


def solid(path, colour):
    Image.new("RGB", (8, 8), colour).save(path)


def check_pixels():
    root = os.path.join(out_dir, "pixels-root")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "Panels"))
    solid(os.path.join(root, "Panels", "red.png"), (200, 30, 30))
    solid(os.path.join(root, "Panels", "blue.png"), (20, 40, 220))
    solid(os.path.join(root, "Panels", "white.png"), (250, 250, 250))
    with open(os.path.join(root, "Panels", "pixels.xml"), "w") as f:
        f.write("""<?xml version="1.0"?>
<PropertyList>
  <instruments>
    <instrument><x>300</x><y>300</y><w>200</w><h>200</h><layers>
      <layer><texture><path>Panels/red.png</path></texture></layer>
      <layer><w>16</w><h>160</h><texture><path>Panels/white.png</path></texture>
        <transformations><transformation><type>rotation</type><property>/test/needle</property>
        </transformation></transformations></layer>
    </layers></instrument>
    <instrument><x>700</x><y>300</y><w>160</w><h>120</h><layers>
      <layer><texture><path>Panels/blue.png</path></texture></layer>
    </layers></instrument>
  </instruments>
</PropertyList>
""")
    out = os.path.join(out_dir, "pixels.png")
    run(["--av-root", root, "--panel", os.path.join(root, "Panels", "pixels.xml"), "--size", "800x600",
         "--set", "/test/needle=30", "--out", out])
    got = Image.open(out).convert("RGB")
    if got.size != (800, 600):
        sys.exit("size %s, want 800 x 600" % (got.size,))

    # Cairo's drawing: panel units to window pixels by the panel's scale (800 / 1024) with y
    # flipped; each instrument clipped to its rectangle.
    s = cairo.ImageSurface(cairo.FORMAT_RGB24, 800, 600)
    c = cairo.Context(s)
    c.set_source_rgb(0, 0, 0)
    c.paint()
    c.translate(0, 600)
    c.scale(800 / 1024, -800 / 1024)

    def rect(x0, y0, x1, y1, rgb):
        c.set_source_rgb(*[v / 255 for v in rgb])
        c.rectangle(x0, y0, x1 - x0, y1 - y0)
        c.fill()

    c.save()
    c.rectangle(200, 200, 200, 200)
    c.clip()
    rect(200, 200, 400, 400, (200, 30, 30))
    c.translate(300, 300)
    c.rotate(math.radians(-30))  # a positive value turns the layer clockwise
    rect(-8, -80, 8, 80, (250, 250, 250))
    c.restore()
    rect(620, 240, 780, 360, (20, 40, 220))
    s.flush()
    want = Image.frombuffer("RGB", (800, 600), bytes(s.get_data()), "raw", "BGRX", s.get_stride(), 1)

    gp, wp = got.load(), want.load()
    compared = differ = 0
    for y in range(1, 599):
        for x in range(1, 799):
            w = wp[x, y]
            if any(wp[x + dx, y + dy] != w for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                continue  # the edge band
            compared += 1
            if max(abs(a - b) for a, b in zip(gp[x, y], w)) > 3:
                differ += 1
                if differ <= 10:
                    print("pixel (%d, %d): drawn %s, Cairo %s" % (x, y, gp[x, y], w))
    print("compared %d pixels, %d differ" % (compared, differ))
    if compared < 400000 or differ:
        sys.exit("the drawn panel differs from Cairo's")


def check_ribbon():
    root = os.path.join(out_dir, "ribbon-root")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "Panels"))
    os.makedirs(os.path.join(root, "Aircraft", "Instruments", "Textures"))
    texture = os.path.join(data, "Aircraft", "Instruments", "Textures", "compass-ribbon.rgb")
    shutil.copy(texture, os.path.join(root, "Aircraft", "Instruments", "Textures"))
    # One texel a pixel: the card's 512 x 64 window in a 1024 x 768 window (scale 1).
    with open(os.path.join(root, "Panels", "ribbon.xml"), "w") as f:
        f.write("""<?xml version="1.0"?>
<PropertyList>
  <instruments>
    <instrument><x>512</x><y>300</y><w>512</w><h>64</h><layers>
      <layer><type>built-in</type><class>mag-ribbon</class></layer>
    </layers></instrument>
  </instruments>
</PropertyList>
""")
    for heading, crop_x, crop_y in ((0, 384, 192), (90, 384, 0), (300, 256, 128), (-30, 128, 128)):
        out = os.path.join(out_dir, "ribbon-%d.png" % heading)
        run(["--av-root", root, "--panel", os.path.join(root, "Panels", "ribbon.xml"),
             "--set", "/instrumentation/magnetic-compass/indicated-heading-deg=%d" % heading, "--out", out])
        crop = os.path.join(out_dir, "ribbon-%d-crop.png" % heading)
        subprocess.run(["convert", "sgi:" + texture, "-crop", "512x64+%d+%d" % (crop_x, crop_y), "+repage",
                        crop], check=True, timeout=120)
        got = Image.open(out).convert("RGB").crop((256, 768 - 332, 768, 768 - 268))
        want = Image.open(crop).convert("RGB")
        gp, wp = got.load(), want.load()
        differ = sum(1 for y in range(64) for x in range(512)
                     if max(abs(a - b) for a, b in zip(gp[x, y], wp[x, y])) > 3)
        print("heading %d: %d of %d pixels differ" % (heading, differ, 512 * 64))
        if differ:
            sys.exit("the card at heading %d differs from the texture's crop" % heading)


def check_petrel():
    panel = os.path.join(data, "Aircraft", "petrel", "Panels", "petrel-panel.xml")
    out = os.path.join(out_dir, "petrel.png")
    printed = run(["--av-root", data, "--panel", panel,
                   "--set", "/instrumentation/altimeter/indicated-altitude-ft=3250",
                   "--set", "/instrumentation/altimeter/setting-inhg=29.92",
                   "--click", "709,518", "--out", out])
    if "click 709,518 panel 709,250" not in printed:
        sys.exit("the click on the knob's right half did not map to panel point (709, 250)")
    if "press property-adjust /instrumentation/altimeter/setting-inhg = 29.93" not in printed:
        sys.exit("the knob did not raise the altimeter setting to 29.93")
    got = Image.open(out).convert("RGB")
    px = got.load()
    # Panel units are window pixels here (1024 x 768); y counts down in the picture.
    def at(x, y):
        return px[x, 767 - y]
    # The long needle (3250 ft: a quarter turn) lies along three o'clock from the altimeter's
    # centre (590, 320); at nine o'clock the face is dark.
    right, left = at(590 + 50, 320), at(590 - 50, 320)
    print("altimeter: three o'clock", right, "nine o'clock", left)
    if min(right) < 180 or max(left) > 120:
        sys.exit("the altimeter's long needle is not at three o'clock")
    # The panel GPS unit's place shows its blank screen.
    screen = at(800, 125)
    print("GPS screen", screen, "panel sheet", at(960, 60))
    if max(screen) > 10 or min(at(960, 60)) < 30:
        sys.exit("the GPS place or the panel sheet is not drawn")


{"pixels": check_pixels, "ribbon": check_ribbon, "petrel": check_petrel}[case]()
