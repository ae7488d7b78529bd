#!/usr/bin/env python3
"""Writes the lighting curves into data/Lighting: for each of ambient, diffuse, specular and
sky, pairs of (sun angle from the zenith in degrees, brightness factor). The factors follow a
smooth daylight curve that falls through sunset (90 degrees) into civil and nautical twilight
and stays at a dim night level beyond; each curve differs in how much light it keeps at night
and how fast it fades.

The sky's curve is the clear sky's zenith luminance as a screen shows it at one exposure: the
luminance relative to the sun 45 degrees high, to the power 1/2.2, at most 1. By day the
luminance is the analytic clear-sky zenith luminance of Preetham, Shirley and Smits (1999) at
turbidity 3; below the horizon it falls through the measured twilight values (about 3 cd/m2
at the end of civil twilight, 6 degrees down, to the night sky's 2e-4 cd/m2 at 18 degrees
down), log-linear in between.

The scene's ambient light is the fog's colour, which follows the square of the sky's factor,
times the ambient factor. The ambient curve is the light an eye adapted to the scene sees on
the ground, divided by the square of the sky's curve so that the sky's curve only recolours
the sky. By day that is the sky's share beside the sun. As the sun sets the eye opens up: the
ground keeps its light through sunset (when the sun's own light grazes flat ground and is
gone) and fades through civil and nautical twilight to the night's floor, the starlit ground
a dark-adapted eye still makes out. The moon's light comes on top at run time.

    tools/make_lighting_curves.py data/Lighting
"""
import math
import os
import sys

# name: (day level, night level, angle where the fade is half way, fade width in degrees)
CURVES = {
    "diffuse": (1.00, 0.00, 91.5, 2.5),
    "specular": (1.00, 0.00, 90.5, 2.0),
}

# The ground's light from the sky as an adapted eye sees it: (sun angle from the zenith, level),
# linear in between. 96 and 102 degrees end civil and nautical twilight.
AMBIENT_SEEN = [(0.0, 0.70), (60.0, 0.70), (80.0, 0.90), (88.0, 1.30), (90.0, 1.60), (93.0, 1.30),
                (96.0, 0.95), (99.0, 0.70), (102.0, 0.52), (105.0, 0.42), (108.0, 0.38), (180.0, 0.38)]

ANGLES = [0, 20, 40, 60, 70, 75, 80, 84, 86, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 100, 102, 105,
          110, 120, 180]
SKY_ANGLES = [0, 20, 40, 45, 50, 60, 70, 75, 80, 84, 86, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99,
              100, 102, 104, 106, 108, 110, 120, 180]


# The zenith's luminance (cd/m2) below the horizon: (sun angle from the zenith, luminance).
TWILIGHT = [(90.0, None), (96.0, 3.0), (102.0, 0.02), (108.0, 2e-4)]


def zenith_luminance(angle):
    """The clear sky's zenith luminance in cd/m2 with the sun `angle` degrees from the zenith."""
    if angle <= 90.0:
        turbidity = 3.0
        chi = (4.0 / 9.0 - turbidity / 120.0) * (math.pi - 2.0 * math.radians(angle))
        return 1000.0 * ((4.0453 * turbidity - 4.9710) * math.tan(chi) - 0.2155 * turbidity + 2.4192)
    points = [(a, zenith_luminance(90.0) if v is None else v) for a, v in TWILIGHT]
    for (a0, v0), (a1, v1) in zip(points, points[1:]):
        if angle <= a1:
            t = (angle - a0) / (a1 - a0)
            return 10.0 ** (math.log10(v0) + t * (math.log10(v1) - math.log10(v0)))
    return points[-1][1]


def sky_factor(angle):
    return min(1.0, (zenith_luminance(angle) / zenith_luminance(45.0)) ** (1.0 / 2.2))


def factor(day, night, middle, width, angle):
    # The sun's elevation dims the day a little before the fade.
    high = day * (0.85 + 0.15 * math.cos(math.radians(min(angle, 90.0))))
    fade = 1.0 / (1.0 + math.exp((angle - middle) / width * 2.0))
    return night + (high - night) * fade


def ambient_seen(angle):
    for (a0, v0), (a1, v1) in zip(AMBIENT_SEEN, AMBIENT_SEEN[1:]):
        if angle <= a1:
            return v0 + (v1 - v0) * (angle - a0) / (a1 - a0)
    return AMBIENT_SEEN[-1][1]


def write_header(f, name):
    f.write("# %s light factor against the sun angle from the zenith (degrees)\n" % name)
    f.write("# written by tools/make_lighting_curves.py\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (day, night, middle, width) in CURVES.items():
        with open(os.path.join(out, name), "w") as f:
            write_header(f, name)
            for a in ANGLES:
                f.write("%6.1f  %.4f\n" % (a, factor(day, night, middle, width, a)))
    # The ambient factor multiplies the fog's colour, the square of the sky's factor as the
    # sky's table gives it (linear between its rows): every row of that table is a row here.
    with open(os.path.join(out, "ambient"), "w") as f:
        write_header(f, "ambient")
        for a in sorted(set(ANGLES + SKY_ANGLES + [a for a, _ in AMBIENT_SEEN])):
            f.write("%6.1f  %.6g\n" % (a, ambient_seen(a) / sky_factor(a) ** 2))
    with open(os.path.join(out, "sky"), "w") as f:
        f.write("# sky light factor against the sun angle from the zenith (degrees)\n")
        f.write("# written by tools/make_lighting_curves.py\n")
        for a in SKY_ANGLES:
            f.write("%6.1f  %.6f\n" % (a, sky_factor(a)))


if __name__ == "__main__":
    main()
