"""cockpit-probe nd as a user runs it, its pictures read back with Pillow.

    check_nd_probe.py PROBE DATA_DIR HOME OUT_DIR

1. The test pattern with the shipped symbols (data/Aircraft/Instruments/nd-symbols.xml):
   view heading 90, range 40 nm, 512 texels, centre 0.5. The probe prints the airport at
   texel (165, 346) and the VOR at (278, 511), both truncated, and the fixes at (233, 382),
   (354, 338), (277, 316) and (266, 286) (GeodSolve's positions of the pattern, see
   nav_display_test.cpp); the 80 nm airport is not placed. In the picture the airport's
   16-texel ring, cyan, is centred on (165, 346) within a texel.
2. Over the navigation data converted from the data folder (the cache built in HOME), at
   49.19 N 123.18 W with the instruments' navigation receivers, nav 1 on 115.90: the receiver
   reports YVR, and Vancouver's airport CYVR and the VOR YVR are placed, YVR as the tuned
   station with its frequency, and the picture has the VOR's green symbol where the probe
   says it is.
"""
import os
import re
import subprocess
import sys

from PIL import Image

probe, data, home, out = sys.argv[1:5]
os.makedirs(out, exist_ok=True)
symbols = os.path.join(data, "Aircraft", "Instruments", "nd-symbols.xml")
env = dict(os.environ, AV_ROOT=data)


def run(png, *sets, extra=(), config=symbols):
    args = [probe, "nd", config, "--home", home, "--out", png] + list(extra)
    for s in sets:
        args += ["--set", s]
    result = subprocess.run(args, capture_output=True, text=True, timeout=600, env=env)
    print(result.stdout)
    assert result.returncode == 0, (result.returncode, result.stderr)
    placed = []
    for line in result.stdout.splitlines():
        m = re.match(r"symbol (\S+) (\S+) (\S+) ?(.*)$", line)
        if m:
            placed.append((m.group(1), float(m.group(2)), float(m.group(3)), m.group(4)))
    image = Image.open(png).convert("RGBA")
    assert image.size == (512, 512), image.size
    return placed, image


def centre(image, cx, cy, test, half=14):
    """Centre of the texels passing `test` within `half` of texel (cx, cy), y up."""
    px = image.load()
    xs, ys = [], []
    for y in range(int(cy) - half, int(cy) + half + 1):
        for x in range(int(cx) - half, int(cx) + half + 1):
            if 0 <= x < 512 and 0 <= y < 512 and test(px[x, 511 - y]):
                xs.append(x)
                ys.append(y)
    assert xs, "nothing drawn near (%d, %d)" % (cx, cy)
    return (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2


placed, image = run(os.path.join(out, "test-pattern.png"), "/instrumentation/nd/test-mode=true")
positions = sorted((k, int(x), int(y)) for k, x, y, _ in placed)
assert positions == sorted([("airport", 165, 346), ("vor", 278, 511), ("fix", 233, 382), ("fix", 354, 338),
                            ("fix", 277, 316), ("fix", 266, 286)]), positions
# The ring spans texels 157 to 172 around the truncated position (165, 346).
x, y = centre(image, 165, 346, lambda p: p[2] > 150 and p[1] > 100 and p[0] < 80)
print("airport ring centre", x, y)
assert abs(x - 164.5) <= 1 and abs(y - 345.5) <= 1, (x, y)

# The receivers find YVR on 115.90 and report its ident; the display then tunes it.
placed, image = run(os.path.join(out, "cyvr.png"), "/position/latitude-deg=49.19",
                    "/position/longitude-deg=-123.18", "/position/altitude-ft=1000",
                    "/instrumentation/nav[0]/frequencies/selected-mhz=115.90",
                    extra=["--nav-radios", "--frames", "30", "--dt", "0.1"])
labels = [(k, label) for k, _, _, label in placed]
assert ("airport", "CYVR") in labels, labels
assert ("vor-tuned", "YVR 115.90") in labels, labels
assert sum(1 for k, label in labels if label.startswith("YVR")) == 2, "nav 1's station and the data's"
vor = [(x, y) for k, x, y, _ in placed if k == "vor-tuned"][0]
# The hexagon only (its label starts 10 texels right of the position).
x, y = centre(image, vor[0], vor[1], lambda p: p[1] > 150 and p[0] < 120 and p[2] < 120, half=8)
print("YVR symbol centre", x, y, "placed at", vor)
assert abs(x - (int(vor[0]) - 0.5)) <= 1 and abs(y - (int(vor[1]) - 0.5)) <= 1, (x, y)
# The receiver's station carries the states "tuned" and "nav1" (and not "nav2").
nav1 = os.path.join(out, "nav1.xml")
with open(nav1, "w") as f:
    f.write("<PropertyList><symbols><symbol><id>nav1</id><type>vor</type><width>8</width><state>tuned</state>"
            "<state>nav1</state><state>!nav2</state><text>{id} {frequency-mhz:%.2f}</text></symbol></symbols>"
            "</PropertyList>")
placed, _ = run(os.path.join(out, "nav1.png"), "/position/latitude-deg=49.19", "/position/longitude-deg=-123.18",
                "/position/altitude-ft=1000", "/instrumentation/nav[0]/frequencies/selected-mhz=115.90",
                extra=["--nav-radios", "--frames", "30", "--dt", "0.1"], config=nav1)
assert [(k, label) for k, _, _, label in placed] == [("nav1", "YVR 115.90")] * 2, placed
print("ok")
