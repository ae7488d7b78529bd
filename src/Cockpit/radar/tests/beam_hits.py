"""Reference hits of the air-ground radar's beams on the WGS84 ellipsoid (sea level):

    python3 beam_hits.py LAT LON HEIGHT_M HEADING_DEG PITCH_DEG...

For a beam from the point at HEIGHT_M above the ellipsoid, along the heading and pitched
down by each PITCH_DEG (negative: down), prints the ground distance from the point below the
antenna to the hit, by GeographicLib's GeodSolve -i, and the hit's course from the antenna.
"""
import math
import subprocess
import sys

A = 6378137.0
F = 1 / 298.257223563
B = A * (1 - F)
E2 = F * (2 - F)


def cart(lat, lon, h):
    la, lo = math.radians(lat), math.radians(lon)
    n = A / math.sqrt(1 - E2 * math.sin(la) ** 2)
    return ((n + h) * math.cos(la) * math.cos(lo), (n + h) * math.cos(la) * math.sin(lo),
            (n * (1 - E2) + h) * math.sin(la))


def geod(x, y, z):
    lon = math.atan2(y, x)
    p = math.hypot(x, y)
    lat = math.atan2(z, p * (1 - E2))
    for _ in range(20):
        n = A / math.sqrt(1 - E2 * math.sin(lat) ** 2)
        lat = math.atan2(z + E2 * n * math.sin(lat), p)
    return math.degrees(lat), math.degrees(lon)


def main(lat, lon, h, heading, pitches):
    la, lo = math.radians(lat), math.radians(lon)
    north = (-math.sin(la) * math.cos(lo), -math.sin(la) * math.sin(lo), math.cos(la))
    east = (-math.sin(lo), math.cos(lo), 0.0)
    down = (-math.cos(la) * math.cos(lo), -math.cos(la) * math.sin(lo), -math.sin(la))
    o = cart(lat, lon, h)
    for pitch in pitches:
        p, y = math.radians(pitch), math.radians(heading)
        ned = (math.cos(y) * math.cos(p), math.sin(y) * math.cos(p), -math.sin(p))
        d = [north[i] * ned[0] + east[i] * ned[1] + down[i] * ned[2] for i in range(3)]
        # |(o + t d) / (A, A, B)|^2 = 1
        s = (A, A, B)
        qa = sum((d[i] / s[i]) ** 2 for i in range(3))
        qb = 2 * sum(o[i] * d[i] / s[i] ** 2 for i in range(3))
        qc = sum((o[i] / s[i]) ** 2 for i in range(3)) - 1
        disc = qb * qb - 4 * qa * qc
        if disc < 0:
            print("%g miss" % pitch)
            continue
        t = (-qb - math.sqrt(disc)) / (2 * qa)
        if t < 0:
            print("%g miss" % pitch)
            continue
        hlat, hlon = geod(*[o[i] + t * d[i] for i in range(3)])
        out = subprocess.run(["GeodSolve", "-i", "-p", "6"], input="%.12f %.12f %.12f %.12f\n" % (lat, lon, hlat, hlon),
                             capture_output=True, text=True, check=True).stdout.split()
        print("%g %.1f %.4f" % (pitch, float(out[2]), float(out[0]) % 360))


if __name__ == "__main__":
    args = [float(a) for a in sys.argv[1:]]
    main(args[0], args[1], args[2], args[3], args[4:])
