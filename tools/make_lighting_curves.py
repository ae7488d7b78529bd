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
times the ambient factor: the ambient curve is divided by the square of the sky's curve
against the daylight curve it was made with, so that the ground is lit as before and the sky's
curve only recolours the sky.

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
}

ANGLES = [0, 20, 40, 60, 70, 75, 80, 84, 86, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 100, 102, 105,
          110, 120, 180]
SKY_ANGLES = [0, 20, 40, 45, 50, 60, 70, 75, 80, 84, 86, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99,
              100, 102, 104, 106, 108, 110, 120, 180]

# The daylight curve of the sky the ambient curve was made with: (day, night, middle, width).
DAYLIGHT_SKY = (1.00, 0.04, 95.0, 3.0)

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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (day, night, middle, width) in CURVES.items():
        angles = sorted(set(ANGLES + SKY_ANGLES)) if name == "ambient" else ANGLES
        with open(os.path.join(out, name), "w") as f:
            f.write("# %s light factor against the sun angle from the zenith (degrees)\n" % name)
            f.write("# written by tools/make_lighting_curves.py\n")
            for a in angles:
                value = factor(day, night, middle, width, a)
                if name == "ambient":
                    value *= (factor(*DAYLIGHT_SKY, a) / sky_factor(a)) ** 2
                f.write("%6.1f  %.4f\n" % (a, value))
    with open(os.path.join(out, "sky"), "w") as f:
        f.write("# sky light factor against the sun angle from the zenith (degrees)\n")
        f.write("# written by tools/make_lighting_curves.py\n")
        for a in SKY_ANGLES:
            f.write("%6.1f  %.6f\n" % (a, sky_factor(a)))


if __name__ == "__main__":
    main()
