#!/usr/bin/python3
# canvas-probe subscribe as a user runs it: the image a render-to-image subscriber gets of
# data/render.xml is RGB, of the canvas size, and equals what canvas-probe render reads from
# the canvas texture.
#   check_subscribe.py CANVAS_PROBE SCENE.xml FONT_DIR OUT_DIR
import os
import subprocess
import sys

from PIL import Image, ImageChops

probe, scene, font_dir, out_dir = sys.argv[1:5]
env = dict(os.environ)
env.pop("DISPLAY", None)  # the probe starts its own X server
outputs = {}
for command in ("subscribe", "render"):
    out = os.path.join(out_dir, "canvas_probe_%s.png" % command)
    run = subprocess.run([probe, command, scene, "--out", out, "--fonts", font_dir],
                         capture_output=True, text=True, env=env, timeout=300)
    print(run.stdout)
    if run.returncode != 0:
        sys.exit("canvas-probe %s failed (%d): %s" % (command, run.returncode, run.stderr[-2000:]))
    outputs[command] = Image.open(out)

delivered = outputs["subscribe"]
if delivered.mode != "RGB" or delivered.size != (256, 128):
    sys.exit("delivered %s %s, want RGB 256 x 128" % (delivered.mode, delivered.size))
box = ImageChops.difference(delivered, outputs["render"].convert("RGB")).getbbox()
if box is not None:
    sys.exit("the delivered image differs from the texture in %s" % (box,))
print("the delivered image is the texture")
