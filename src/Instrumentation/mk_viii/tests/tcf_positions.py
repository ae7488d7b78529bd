#!/usr/bin/env python3
"""The positions and floors of tcf_test.cpp, worked with GeographicLib's GeodSolve and the
floor formulas (never from the unit's code).

Runway 09/27 of the test airport starts at 47 N 8 E, heading 090 (true), 3000 m long and
45 m wide; its other end and its centre come from GeodSolve -d. Each aircraft position is
solved forward from the centre, and its distance to the centre checked back with
GeodSolve -i; d = that distance - half the length (- 0.25 nm for the clearance floor).

Run: python3 tcf_positions.py
"""
import subprocess

NM = 1852.0
LENGTH, WIDTH = 3000.0, 45.0
START = (47.0, 8.0)


def direct(lat, lon, azi, dist):
    out = subprocess.run(["GeodSolve", "-p", "9"], input=f"{lat} {lon} {azi} {dist}\n", check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1])


def inverse(a, b):
    out = subprocess.run(["GeodSolve", "-i", "-p", "9"], input=f"{a[0]} {a[1]} {b[0]} {b[1]}\n", check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[2])


def tcf_floor(d, approach_side, inside):
    if d > 15:
        return 700
    if d > 12:
        return 100 * d - 800
    if d > 4:
        return 400
    if d > 2.45:
        return 100 * d
    if approach_side and d > 0.01:
        return 100 * d
    return None if inside else 245


def rfcf_floor(d, vfom):
    if not d < 5:
        return None
    dd = d - (vfom / 200 + 0.25)
    return 300 if dd > 1.5 else 200 * dd if dd > 0 else None


def main():
    end = direct(*START, 90, LENGTH)
    centre = direct(*START, 90, LENGTH / 2)
    half = LENGTH / 2 / NM
    print("end    %.9f %.9f" % end)
    print("centre %.9f %.9f" % centre)
    print("27 heading %.9f" % (inverse(end, START)[0] % 360))
    # Beyond the end of 09 (the approach end of 27) and on 09's approach side.
    for name, azi, d in [("beyond 13", 90, 13.0), ("beyond 8", 90, 8.0), ("beyond 3", 90, 3.0), ("approach 1", 270, 1.0)]:
        p = direct(*centre, azi, (d + half + 0.25) * NM)
        got = inverse(p, centre)[1] / NM - half - 0.25
        print("%-11s %.9f %.9f  d %.6f  floor %s ft" % (name, p[0], p[1], got, tcf_floor(got, True, False)))
    for name, lateral in [("abeam 480", 480.0), ("abeam 490", 490.0)]:
        p = direct(*centre, 0, lateral)
        print("%-11s %.9f %.9f  inside %s  floor %s" % (name, p[0], p[1], lateral < WIDTH / 2 + 463,
                                                        tcf_floor(-1, False, lateral < WIDTH / 2 + 463)))
    for name, d in [("field 3", 3.0), ("field 1", 1.0)]:
        p = direct(*centre, 270, (d + half) * NM)
        got = inverse(p, centre)[1] / NM - half
        print("%-11s %.9f %.9f  d %.6f  field floor %.2f ft (vfom 100)" % (name, p[0], p[1], got, rfcf_floor(got, 100)))
    # CYVR 08R of the shipped data (08R and 26L ends of data/Airports/apt.dat.gz): 5 nm out on
    # its extended centreline, d = 5 + half - half - 0.25.
    s08r, e08r = (49.190101623535156, -123.20800018310547), (49.18439865112305, -123.16100311279297)
    azi, length = inverse(s08r, e08r)
    p = direct(*s08r, (azi + 180) % 360, 5 * NM)
    mid = direct(*s08r, azi, length / 2)
    d = inverse(p, mid)[1] / NM - length / 2 / NM - 0.25
    print("cyvr 08r   %.9f %.9f  centre %.9f %.9f  length %.3f  d %.6f  floor %s ft" %
          (p[0], p[1], mid[0], mid[1], length, d, tcf_floor(d, True, False)))
    # A second airport 10 nm north of the first, and its runway.
    north = direct(*START, 0, 10 * NM)
    print("north      %.9f %.9f" % north)


if __name__ == "__main__":
    main()
