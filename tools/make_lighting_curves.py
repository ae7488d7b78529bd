#!/usr/bin/env python3
"""Writes the lighting curves into data/Lighting: for each of ambient, diffuse, specular and
sky, pairs of (sun angle from the zenith in degrees, brightness factor). The factors follow a
smooth daylight curve that falls through sunset (90 degrees) into civil and nautical twilight
and stays at a dim night level beyond; each curve differs in how much light it keeps at night
and how fast it fades.

    tools/make_lighting_curves.py data/Lighting
"""
import math
import os
import sys

# name: (day level, night level, angle where the fade is half way, fade width in degrees)
CURVES = {
    "ambient": (0.70, 0.02, 94.0, 3.5),
    "diffuse": (1.00, 0.00, 91.5, 2.5),
    "specular": (1.00, 0.00, 90.5, 2.0),
    "sky": (1.00, 0.04, 95.0, 3.0),
}

ANGLES = [0, 20, 40, 60, 70, 75, 80, 84, 86, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 100, 102, 105,
          110, 120, 180]


def factor(day, night, middle, width, angle):
    # The sun's elevation dims the day a little before the fade.
    high = day * (0.85 + 0.15 * math.cos(math.radians(min(angle, 90.0))))
    fade = 1.0 / (1.0 + math.exp((angle - middle) / width * 2.0))
    return night + (high - night) * fade


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (day, night, middle, width) in CURVES.items():
        with open(os.path.join(out, name), "w") as f:
            f.write("# %s light factor against the sun angle from the zenith (degrees)\n" % name)
            f.write("# written by tools/make_lighting_curves.py\n")
            for a in ANGLES:
                f.write("%6.1f  %.4f\n" % (a, factor(day, night, middle, width, a)))


if __name__ == "__main__":
    main()
