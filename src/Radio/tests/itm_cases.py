#!/usr/bin/env python3
"""The terrain model's test profiles and what the reference transcription (itm_reference.py)
computes for them; prints the table the C++ tests hold. Run: python3 itm_cases.py"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import itm_reference as ref  # noqa: E402


def ridges(length, spacing, base, hills):
    n = int(round(length / spacing))
    pfl = [float(n), float(spacing)]
    for i in range(n + 1):
        x = i * spacing
        z = base + sum(h * math.exp(-((x - c * length) / (w * length)) ** 2) for h, c, w in hills)
        pfl.append(z)
    return pfl


PROFILES = [
    ("flat", ridges(20e3, 100.0, 5.0, []), 32.0, 2.0),
    ("ridge", ridges(40e3, 100.0, 20.0, [(300.0, 0.45, 0.03)]), 32.0, 300.0),
    ("flatlow", ridges(20e3, 100.0, 5.0, []), 2.0, 2.0),
    # line of sight whose estimated horizons overshoot the path by 0.32 m
    ("nearhorizon", ridges(20e3, 100.0, 5.0, []), 5.8895, 5.8895),
    ("tworidges", ridges(60e3, 100.0, 10.0, [(250.0, 0.3, 0.02), (350.0, 0.7, 0.03)]), 32.0, 150.0),
]


def main():
    for name, pfl, ht, hr in PROFILES:
        for f in (118.0, 400.0):
            loss, text, num, hz, err, s = ref.itm_point_to_point(pfl, ht, hr, 15.0, 0.005, 301.0, f, 5, 1, 0.9, 0.9)
            print('    {"%s", %.0f, %.6f, "%s", %d, %.4f, %.4f, %d, %.6f, %.6f, %.6f, %.4f, %.4f},'
                  % (name, f, loss, text, num, hz[0], hz[1], err, s.dh, s.he[0], s.he[1], s.dl[0], s.dl[1]))


if __name__ == "__main__":
    main()
