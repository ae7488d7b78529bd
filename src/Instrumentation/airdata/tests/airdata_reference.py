#!/usr/bin/env python3
"""Reference figures of the air-data instrument tests.

Pressure altitude: the ICAO standard atmosphere (Doc 7488), troposphere to 11 km and the
isothermal layer above it:
  h = T0/L * (1 - (p/p0)^(R L/g0))            below 22632.06 Pa
  h = 11000 - R T11/g0 * ln(p/22632.06)        above 11 km
with p0 101325 Pa, T0 288.15 K, L 0.0065 K/m, R 287.05287, g0 9.80665, T11 216.65 K.

Calibrated airspeed: CAS = a0 sqrt(5((qc/p0 + 1)^(2/7) - 1)), a0 661.4788 kt, p0 29.92126 inHg.
Mach from the subsonic pitot relation: M = sqrt(5((pt/ps)^(2/7) - 1)).
Run: python3 airdata_reference.py
"""
import math

P0, T0, L, R, G0 = 101325.0, 288.15, 0.0065, 287.05287, 9.80665


def pressure_altitude_ft(pa):
    if pa > 22632.06:
        h = T0 / L * (1 - (pa / P0) ** (R * L / G0))
    else:
        h = 11000 - R * 216.65 / G0 * math.log(pa / 22632.06)
    return h / 0.3048


def cas(qc_inhg):
    return 661.4788 * math.sqrt(5 * ((qc_inhg / 29.92126 + 1) ** (2 / 7) - 1))


for hpa in (1013.25, 1000, 700, 500, 300, 200):
    print("%7.2f hPa: %8.1f ft" % (hpa, pressure_altitude_ft(hpa * 100)))
for qc in (0.5, 1.0):
    print("qc %.1f inHg: CAS %.3f kt" % (qc, cas(qc)))
print("Mach at pt/ps 1.52434: %.4f" % math.sqrt(5 * (1.52434 ** (2 / 7) - 1)))
