#!/usr/bin/env python3
"""Reference values of the ICAO standard atmosphere (Doc 7488) for performance_test.cpp.

Computed from first principles: sea level 288.15 K and 101325 Pa, lapse rate -6.5 K/km up to
the tropopause at 11 km, isothermal above; g0 = 9.80665 m/s2, R = 287.05287 J/(kg K).
Mach numbers from indicated (calibrated) airspeed through the subsonic pitot formula with
a0 = 340.294 m/s. Run: python3 isa_reference.py
"""
import math

G0, R, T0, P0, LAPSE, H11 = 9.80665, 287.05287, 288.15, 101325.0, -0.0065, 11000.0
A0 = 340.294


def isa(feet):
    h = feet * 0.3048
    if h <= H11:
        t = T0 + LAPSE * h
        return t, P0 * (t / T0) ** (-G0 / (R * LAPSE))
    t11 = T0 + LAPSE * H11
    p11 = P0 * (t11 / T0) ** (-G0 / (R * LAPSE))
    return t11, p11 * math.exp(-G0 * (h - H11) / (R * t11))


def mach_from_ias(knots, feet):
    _, p = isa(feet)
    v = knots * 1852.0 / 3600.0
    qc = P0 * ((1 + 0.2 * (v / A0) ** 2) ** 3.5 - 1)
    return math.sqrt(5 * ((qc / p + 1) ** (2 / 7) - 1))


if __name__ == "__main__":
    for feet in (0, 10000, 18000, 36089, 40000):
        print(f"pressure {feet} ft: {isa(feet)[1] / 100:.2f} hPa")
    for knots, feet in ((250, 0), (250, 10000), (280, 35000), (100, 3000)):
        print(f"mach {knots} KIAS at {feet} ft: {mach_from_ias(knots, feet):.3f}")
