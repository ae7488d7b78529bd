#!/usr/bin/env python3
"""Checks a flight log of the petrel flown on "gps-true-heading-hold" along a flight plan (the
GPS flight log, data/flight-log-gps.xml): the GPS was in leg mode driving the autopilot, and
the aircraft passed each named waypoint, where the GPS placed it, within the limit; once
more than a minute is logged past the last one, the route has ended there and the aircraft
flew on away from it.

Run: check_gps_flight.py av_log.csv LIMIT_NM IDENT...
"""
import csv
import math
import sys

GPS = "/instrumentation/gps/"
WP1 = GPS + "wp/wp[1]/"
EARTH_NM = 3440.065


def distance_nm(lat1, lon1, lat2, lon2):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dp, dl = p2 - p1, math.radians(lon2 - lon1)
    a = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * EARTH_NM * math.asin(min(1.0, math.sqrt(a)))


def main(path, limit, idents):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows:
        print("empty flight log")
        return 1
    # Where the GPS put each waypoint while it was the one flown to.
    where = {}
    for r in rows:
        if r[GPS + "mode"] == "leg" and r[WP1 + "ID"] and r[WP1 + "latitude-deg"]:
            where.setdefault(r[WP1 + "ID"], (float(r[WP1 + "latitude-deg"]), float(r[WP1 + "longitude-deg"])))
    if not any(r["/autopilot/settings/gps-driving-true-heading"] == "true" for r in rows):
        print("the GPS never drove the autopilot")
        return 1
    failed = False
    last = -1
    for ident in idents:
        if ident not in where:
            print("%s: never the GPS's waypoint in leg mode" % ident)
            failed = True
            continue
        lat, lon = where[ident]
        best, at = min((distance_nm(float(r["/position/latitude-deg"]), float(r["/position/longitude-deg"]), lat, lon), i)
                       for i, r in enumerate(rows))
        print("%s passed %.3f nm away at %s s" % (ident, best, rows[at]["/sim/time/elapsed-sec"]))
        if best > limit:
            failed = True
        if at < last:
            print("%s was passed before the waypoint ahead of it" % ident)
            failed = True
        last = at
    # Past the last waypoint the route has ended: the route manager is no longer active and
    # the aircraft flies on along the last leg's track, away from the waypoint, rather than
    # circling over it.
    if idents and idents[-1] in where and last >= 0:
        lat, lon = where[idents[-1]]
        after = rows[last:]
        elapsed = float(after[-1]["/sim/time/elapsed-sec"]) - float(after[0]["/sim/time/elapsed-sec"])
        if elapsed >= 60:
            final = distance_nm(float(after[-1]["/position/latitude-deg"]), float(after[-1]["/position/longitude-deg"]), lat, lon)
            print("%.0f s after %s: %.2f nm from it, route manager active %s" % (
                elapsed, idents[-1], final, after[-1]["/autopilot/route-manager/active"]))
            if after[-1]["/autopilot/route-manager/active"] != "false":
                print("the route manager is still active after the end of the route")
                failed = True
            if final < 0.8 * elapsed * 100 / 3600:
                print("the aircraft did not fly on past the end of the route")
                failed = True
    if failed:
        return 1
    print("gps flight passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], float(sys.argv[2]), sys.argv[3:]) if len(sys.argv) > 3 else 2)
