#!/usr/bin/env python3
"""Writes data/Navaids/Antennas/Plot2.txt: the gain of a vertical half-wave dipole on a
2-degree grid, as the radio link's antenna patterns read it.

Each line is "azimuth elevation gain": azimuth 0 to 180 degrees (the pattern is symmetric
about its 0-180 axis), elevation the angle from the dipole's axis, 0 (straight up) to 180
(straight down), gain in dBi. The simulator stores 90 minus the elevation, so a lookup at a
path elevation of 0 (broadside) finds the dipole's 2.15 dBi.

    python3 tools/make_antenna_pattern.py [OUT]
"""
import math
import os
import sys

FLOOR_DB = -40.0  # along the axis the dipole radiates nothing


def dipole_gain_dbi(theta_deg):
    theta = math.radians(theta_deg)
    s = math.sin(theta)
    if abs(s) < 1e-9:
        return FLOOR_DB
    # directivity of a thin half-wave dipole: 1.6409 at broadside (2.15 dBi)
    f = math.cos(0.5 * math.pi * math.cos(theta)) / s
    g = 1.6409 * f * f
    return max(FLOOR_DB, 10.0 * math.log10(g)) if g > 0 else FLOOR_DB


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "data", "Navaids", "Antennas", "Plot2.txt")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "w") as f:
        for az in range(0, 181, 2):
            for el in range(0, 181, 2):
                f.write("%d %d %.2f\n" % (az, el, dipole_gain_dbi(el)))


if __name__ == "__main__":
    main()
