#!/usr/bin/env python3
"""Reference values of the GPS unit core's tests: the unit's spherical formulas
(R = 3437.7466751209226 nm per radian) and GeodSolve's WGS84 answers for the same points.

    src/Instrumentation/dclgps/tests/reference.py
"""
import math
import subprocess

R = 3437.7466751209226


def distance(lat1, lon1, lat2, lon2):
    lat1, lon1, lat2, lon2 = map(math.radians, (lat1, lon1, lat2, lon2))
    a, b = math.sin((lon1 - lon2) / 2), math.sin((lat1 - lat2) / 2)
    return math.asin(math.sqrt(math.cos(lat1) * math.cos(lat2) * a * a + b * b)) * 2 * R


def course(lat1, lon1, lat2, lon2):
    lat1, lon1, lat2, lon2 = map(math.radians, (lat1, lon1, lat2, lon2))
    c = math.atan2(math.sin(lon2 - lon1) * math.cos(lat2),
                   math.cos(lat1) * math.sin(lat2) - math.sin(lat1) * math.cos(lat2) * math.cos(lon2 - lon1))
    return math.degrees(c % (2 * math.pi))


def geodsolve(args, line):
    return [float(v) for v in subprocess.run(["GeodSolve"] + args + ["-p", "9"], input=line + "\n",
                                             capture_output=True, text=True, check=True).stdout.split()]


def main():
    print("VOR leg (0,0)-(0,1): spherical %.6f nm, GeodSolve %.6f nm" % (
        distance(0, 0, 0, 1), geodsolve(["-i"], "0 0 0 1")[2] / 1852))
    xtk = math.asin(math.sin(math.radians(course(0, 0, 0.5 / 60.0, 0.5) - 90)) *
                    math.sin(distance(0, 0, 0.5 / 60.0, 0.5) / R)) * R
    print("0.5 nm north of the leg at 0.5E: cross-track %.6f nm, CDI %.4f (1 nm) %.4f (5 nm)" % (
        xtk, -xtk / 1.0 * 12.5, -xtk / 5.0 * 12.5))
    sfo, oak = (37.618972, -122.374889), (37.721278, -122.220722)
    azi1, _, s12 = geodsolve(["-i"], "%f %f %f %f" % (sfo + oak))
    print("KSFO-KOAK: spherical %.6f nm at %.6f deg, GeodSolve %.6f nm at %.6f deg" % (
        distance(*sfo, *oak), course(*sfo, *oak), s12 / 1852, azi1))
    # KBLI's runway 16 end and its course to the runway 34 end (the shipped airport file).
    r16, r34 = (48.80189896, -122.538002), (48.78350067, -122.5370026)
    azi16, azi2, _ = geodsolve(["-i"], "%.9f %.9f %.9f %.9f" % (r16 + r34))
    for name, start, crs in (("R16", r16, azi16), ("R34", r34, azi2 + 180)):
        for fix, nm in (("IAF", 10), ("FAF", 5)):
            lat, lon, _ = geodsolve([], "%.9f %.9f %.9f %.3f" % (start + ((crs + 180) % 360, nm * 1852.0)))
            print("KBLI %s %s: %.9f %.9f" % (name, fix, lat, lon))


if __name__ == "__main__":
    main()
